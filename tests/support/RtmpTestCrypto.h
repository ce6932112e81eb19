// MD5 and Base64 written for the tests, to check the Adobe challenge response
// independently of the library's codecs.
#ifndef TVK_TESTS_SUPPORT_RTMPTESTCRYPTO_H
#define TVK_TESTS_SUPPORT_RTMPTESTCRYPTO_H

#include <string>

namespace tvktest {

std::string TestMd5(const std::string& data);  // the 16 raw digest bytes
std::string TestBase64(const std::string& data);

// The Adobe response a server expects: Base64(MD5(Base64(MD5(user salt password))
// opaqueOrChallenge clientChallenge)).
std::string AdobeExpectedResponse(const std::string& user, const std::string& salt,
                                  const std::string& password, const std::string& opaqueOrChallenge,
                                  const std::string& clientChallenge);

// The value of key in a query such as "?authmod=adobe&user=u&challenge=x" ("" when
// absent; *found tells absence from an empty value).
std::string QueryValue(const std::string& query, const std::string& key, bool* found = nullptr);

}  // namespace tvktest

#endif  // TVK_TESTS_SUPPORT_RTMPTESTCRYPTO_H
