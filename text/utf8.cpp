/*
 * Decodes strict UTF-8 one sequence at a time. It checks the lead byte, then each continuation
 * byte, then the second-byte ranges that Unicode forbids. Every fault reports length 1, so
 * count_code_points and first_code_points always advance and treat each bad byte as one unit.
 * latin1_to_utf8 encodes directly, with no decoding.
 */
#include "text/utf8.h"

namespace pelloro {

namespace {

bool is_continuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

}  // namespace

Utf8Step decode_utf8(std::string_view text, std::size_t at) {
  // `at` must be below text.size(); nothing here checks it.
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return {lead, 1, Utf8Fault::none};
  if (lead < 0xC0 || lead > 0xF4) return {0, 1, Utf8Fault::invalid_start};
  // 0xC0 and 0xC1 could only encode values below 0x80.
  if (lead < 0xC2) return {0, 1, Utf8Fault::overlong};

  const std::size_t length = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  // The lead keeps its low 7 minus length bits; 0xFF >> 3 is 0x1F for two bytes. Example: \xc3\xa9
  // gives 0x03, then (0x03 << 6) | 0x29 = 0xE9.
  char32_t code_point = lead & (0xFF >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) {
    // Truncation also reports length 1, so callers skip only the lead byte.
    if (at + i >= text.size()) return {0, 1, Utf8Fault::truncated};
    const auto byte = static_cast<unsigned char>(text[at + i]);
    if (!is_continuation(byte)) return {0, 1, Utf8Fault::invalid_continuation};
    // The second byte alone decides the forms that the lead byte admits but Unicode does not.
    if (i == 1) {
      // For example, E0 9F BF would decode to 0x7FF, which two bytes already encode.
      if (lead == 0xE0 && byte < 0xA0) return {0, 1, Utf8Fault::overlong};
      if (lead == 0xED && byte >= 0xA0) return {0, 1, Utf8Fault::surrogate};
      if (lead == 0xF0 && byte < 0x90) return {0, 1, Utf8Fault::overlong};
      if (lead == 0xF4 && byte >= 0x90) return {0, 1, Utf8Fault::too_large};
    }
    code_point = (code_point << 6) | (byte & 0x3F);
  }
  return {code_point, length, Utf8Fault::none};
}

const char* describe_utf8_fault(Utf8Fault fault) {
  switch (fault) {
    case Utf8Fault::none:
      return "valid";
    case Utf8Fault::invalid_start:
      return "invalid start byte";
    case Utf8Fault::invalid_continuation:
      return "invalid continuation byte";
    case Utf8Fault::overlong:
      return "overlong encoding";
    case Utf8Fault::surrogate:
      return "encoded surrogate";
    case Utf8Fault::too_large:
      return "code point above U+10FFFF";
    case Utf8Fault::truncated:
      return "unexpected end of data";
  }
  // Reached only for a value that names no enumerator.
  return "invalid byte";
}

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out += c;
    } else {
      // Bytes 0x80 to 0xFF take two bytes: 0xE9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
      out += static_cast<char>(0xC0 | (byte >> 6));
      out += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return out;
}

std::size_t count_code_points(std::string_view text) {
  std::size_t count = 0;
  // Each fault steps one byte, so the loop always advances.
  for (std::size_t at = 0; at < text.size(); at += decode_utf8(text, at).length) ++count;
  return count;
}

std::string_view first_code_points(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  // The cut never splits a valid sequence, and it stops at the end of the text when count exceeds
  // the code points.
  for (std::size_t i = 0; i < count && end < text.size(); ++i) end += decode_utf8(text, end).length;
  return text.substr(0, end);
}

}  // namespace pelloro
