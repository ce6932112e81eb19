// Conversion between 8-bit text in a code page and wide text. The object never
// owns the text it was built from; a converted copy lives as long as the object.
#ifndef TVK_COMMON_AUTOCONVERTSTRING_H
#define TVK_COMMON_AUTOCONVERTSTRING_H

class CAutoConvertString {
 public:
  CAutoConvertString(wchar_t* wideText, unsigned codePage);
  CAutoConvertString(char* narrowText, unsigned codePage);
  virtual ~CAutoConvertString();

  CAutoConvertString(const CAutoConvertString&) = delete;
  CAutoConvertString& operator=(const CAutoConvertString&) = delete;

  // The narrow text, converted from the wide text on first call; null when the
  // conversion is impossible.
  char* ToNarrow();
  // The wide text, converted from the narrow text on first call; null when the
  // conversion is impossible.
  wchar_t* ToWide();

 private:
  wchar_t* m_pWide;
  char* m_pNarrow;
  void* m_pOwnedCopy;   // allocated by a conversion, freed by the destructor
  unsigned m_codePage;  // used for both directions (0 = ANSI, 65001 = UTF-8)
};

#endif  // TVK_COMMON_AUTOCONVERTSTRING_H
