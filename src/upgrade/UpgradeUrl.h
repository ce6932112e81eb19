// Splits the upgrade server's URL into host, port and path.
#ifndef TVK_UPGRADE_UPGRADEURL_H
#define TVK_UPGRADE_UPGRADEURL_H

struct UpgradeUrl {
  char szHost[260];  // name or dotted address
  int nPort;         // 80 when the URL gives none
  char szPath[256];  // from the first "/" after the host, query included; "/" when absent
};

// [scheme "//"] host [":" port] ["/" path]. Returns 0 for a URL longer than
// 259 characters, a path longer than 255, an empty host or a port outside
// 1..65535; else 1.
int ParseUpgradeUrl(const char* url, UpgradeUrl* out);

#endif  // TVK_UPGRADE_UPGRADEURL_H
