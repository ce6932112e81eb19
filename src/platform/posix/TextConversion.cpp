// MultiByteToWideChar / WideCharToMultiByte between UTF-8 and wchar_t with
// the Win32 calling conventions: a source length of -1 converts the
// terminator too, a target size of 0 asks for the size needed, and a target
// that is too small or text that is not valid gives 0.
#include "platform/Platform.h"

#include <cerrno>
#include <cstring>
#include <cwchar>

namespace {

bool IsSupportedCodePage(UINT codePage) {
  return codePage == CP_ACP || codePage == CP_UTF8;
}

bool IsScalarValue(std::uint32_t codePoint) {
  return codePoint <= 0x10FFFF && (codePoint < 0xD800 || codePoint > 0xDFFF);
}

// Decodes one UTF-8 sequence at text[0..length); returns its byte count, or 0
// for a malformed, overlong, truncated or out-of-range sequence.
int DecodeUtf8(const unsigned char* text, int length, std::uint32_t* codePoint) {
  const unsigned char lead = text[0];
  if (lead < 0x80) {
    *codePoint = lead;
    return 1;
  }
  int count;
  std::uint32_t value;
  std::uint32_t minimum;
  if ((lead & 0xE0) == 0xC0) {
    count = 2;
    value = lead & 0x1F;
    minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    count = 3;
    value = lead & 0x0F;
    minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    count = 4;
    value = lead & 0x07;
    minimum = 0x10000;
  } else {
    return 0;
  }
  if (count > length) {
    return 0;
  }
  for (int i = 1; i < count; ++i) {
    if ((text[i] & 0xC0) != 0x80) {
      return 0;
    }
    value = (value << 6) | (text[i] & 0x3F);
  }
  if (value < minimum || !IsScalarValue(value)) {
    return 0;
  }
  *codePoint = value;
  return count;
}

int EncodeUtf8(std::uint32_t codePoint, unsigned char* out) {
  if (codePoint < 0x80) {
    out[0] = static_cast<unsigned char>(codePoint);
    return 1;
  }
  if (codePoint < 0x800) {
    out[0] = static_cast<unsigned char>(0xC0 | (codePoint >> 6));
    out[1] = static_cast<unsigned char>(0x80 | (codePoint & 0x3F));
    return 2;
  }
  if (codePoint < 0x10000) {
    out[0] = static_cast<unsigned char>(0xE0 | (codePoint >> 12));
    out[1] = static_cast<unsigned char>(0x80 | ((codePoint >> 6) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | (codePoint & 0x3F));
    return 3;
  }
  out[0] = static_cast<unsigned char>(0xF0 | (codePoint >> 18));
  out[1] = static_cast<unsigned char>(0x80 | ((codePoint >> 12) & 0x3F));
  out[2] = static_cast<unsigned char>(0x80 | ((codePoint >> 6) & 0x3F));
  out[3] = static_cast<unsigned char>(0x80 | (codePoint & 0x3F));
  return 4;
}

}  // namespace

int MultiByteToWideChar(UINT codePage, DWORD, const char* source, int sourceLength, wchar_t* target,
                        int targetLength) {
  if (!IsSupportedCodePage(codePage) || source == nullptr || sourceLength == 0 ||
      sourceLength < -1 || targetLength < 0 || (targetLength > 0 && target == nullptr)) {
    errno = EINVAL;
    return 0;
  }
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(source);
  // With -1 the terminator is part of the text and is converted as well.
  const int length = sourceLength == -1 ? static_cast<int>(std::strlen(source)) + 1 : sourceLength;
  int written = 0;
  for (int position = 0; position < length;) {
    std::uint32_t codePoint;
    const int used = DecodeUtf8(bytes + position, length - position, &codePoint);
    if (used == 0) {
      errno = EILSEQ;
      return 0;
    }
    position += used;
    if (targetLength != 0) {
      if (written == targetLength) {
        errno = ENOBUFS;
        return 0;
      }
      target[written] = static_cast<wchar_t>(codePoint);
    }
    ++written;
  }
  return written;
}

int WideCharToMultiByte(UINT codePage, DWORD, const wchar_t* source, int sourceLength, char* target,
                        int targetLength, const char* defaultChar, BOOL* usedDefaultChar) {
  // Like Windows for UTF-8: no default character may be asked for.
  if (!IsSupportedCodePage(codePage) || source == nullptr || sourceLength == 0 ||
      sourceLength < -1 || targetLength < 0 || (targetLength > 0 && target == nullptr) ||
      defaultChar != nullptr || usedDefaultChar != nullptr) {
    errno = EINVAL;
    return 0;
  }
  const int length = sourceLength == -1 ? static_cast<int>(std::wcslen(source)) + 1 : sourceLength;
  int written = 0;
  for (int position = 0; position < length; ++position) {
    const std::uint32_t codePoint = static_cast<std::uint32_t>(source[position]);
    if (!IsScalarValue(codePoint)) {
      errno = EILSEQ;
      return 0;
    }
    unsigned char encoded[4];
    const int count = EncodeUtf8(codePoint, encoded);
    if (targetLength != 0) {
      if (written + count > targetLength) {
        errno = ENOBUFS;
        return 0;
      }
      for (int i = 0; i < count; ++i) {
        target[written + i] = static_cast<char>(encoded[i]);
      }
    }
    written += count;
  }
  return written;
}
