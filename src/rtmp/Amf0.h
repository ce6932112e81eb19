// AMF0 byte layer: big-endian integer writers, the value writers the publisher
// sends, and the few readers it needs on server replies. No value tree.
#ifndef TVK_RTMP_AMF0_H
#define TVK_RTMP_AMF0_H

#include <cstdint>

// A counted byte string, not NUL-terminated.
struct AmfText {
  const char* pText;
  int32_t nLength;
};

enum AmfMarker : unsigned char {
  AMF_NUMBER = 0x00,
  AMF_BOOLEAN = 0x01,
  AMF_STRING = 0x02,
  AMF_OBJECT = 0x03,
  AMF_NULL = 0x05,
  AMF_OBJECT_END = 0x09,
  AMF_STRICT_ARRAY = 0x0A,
  AMF_LONG_STRING = 0x0C,
};

// Fixed names sent through the bounded writers.
extern const AmfText kAmfConnect;
extern const AmfText kAmfApp;
extern const AmfText kAmfType;
extern const AmfText kAmfFlashVer;
extern const AmfText kAmfSwfUrl;
extern const AmfText kAmfTcUrl;
extern const AmfText kAmfCreateStream;
extern const AmfText kAmfDeleteStream;

// A temporary AmfText over a NUL-terminated text (no copy).
AmfText AmfTextOf(const char* s);

// Bounded writers: write at pos if the value fits before end and return the
// position behind it; otherwise write nothing and return nullptr.
char* PutInt16BE(char* pos, const char* end, int v);
char* PutInt24BE(char* pos, const char* end, int v);
char* PutInt32BE(char* pos, const char* end, int v);
char* PutAmfString(char* pos, const char* end, const AmfText& text);
char* PutAmfNumber(char* pos, const char* end, double d);
// A property name (its 2-byte length and the text), without a value.
char* PutAmfName(char* pos, const char* end, const AmfText& name);
char* PutAmfNamedString(char* pos, const char* end, const AmfText& name, const AmfText& value);

// Unbounded writers for buffers sized by construction.
char* WriteByte(char* pos, int b);
char* WriteInt16BE(char* pos, int v);
int WriteInt32LE(char* pos, int v);  // returns the count 4
char* WriteAmfName(char* pos, const char* s);
char* WriteAmfNumber(char* pos, double d);
char* WriteAmfBoolean(char* pos, int flag);

// Readers. GetAmfNumber reads the 8 bytes behind the 0x00 marker.
unsigned GetInt16BE(const char* p);
uint32_t GetInt24BE(const char* p);
uint32_t GetInt32BE(const char* p);
double GetAmfNumber(const char* p);

// Looks up a string property of an AMF0 object body (data points behind the
// 0x03 marker). Never reads outside [data, data + length): a value whose
// declared length runs past the end is not returned.
int FindAmfStringProperty(const char* data, int length, const AmfText& name, const char** ppValue,
                          int* pValueLength);

#endif  // TVK_RTMP_AMF0_H
