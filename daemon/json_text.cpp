#include "daemon/json_text.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "daemon/big_integer.h"
#include "text/utf8.h"

namespace pelloro {

namespace {

// Where a byte offset lies, as a person counts it: lines from 1, columns from 1 in code
// points.
std::string line_and_column(std::string_view text, std::size_t offset) {
  if (offset > text.size()) offset = text.size();
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  const std::size_t column = 1 + count_code_points(text.substr(line_start, offset - line_start));
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

void check_utf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Step step = decode_utf8(text, at);
    if (step.fault != Utf8Fault::none) {
      char byte[8];
      std::snprintf(byte, sizeof byte, "0x%02x", static_cast<unsigned char>(text[at]));
      throw Error("invalid UTF-8: byte " + std::string(byte) + " at position " +
                  std::to_string(at) + ": " + describe_utf8_fault(step.fault));
    }
    at += step.length;
  }
}

// The reader's message without its "[json.exception...] parse error at ...: " preamble,
// since the location is given in code points instead.
std::string reader_message(const Json::exception& error) {
  std::string message = error.what();
  const std::size_t tag_end = message.find("] ");
  if (tag_end != std::string::npos) message.erase(0, tag_end + 2);
  if (message.rfind("parse error", 0) == 0) {
    const std::size_t colon = message.find(": ");
    if (colon != std::string::npos) message.erase(0, colon + 2);
  }
  return message;
}

// The first byte of the character that holds the byte at `offset` of valid UTF-8 `text`.
std::size_t character_start(std::string_view text, std::size_t offset) {
  while (offset > 0 && offset < text.size() &&
         (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80) {
    --offset;
  }
  return offset;
}

// The reader quotes the token it stopped in. That token ends at the offending byte, `last`,
// which may lie anywhere in a multi-byte character (a text that starts like a byte-order
// mark stops at its second byte), and may be of any length (an unterminated string):
// complete the character, and keep only the end, where the reader stopped.
std::string quote_token(std::string message, const std::string& token, std::string_view text,
                        std::size_t last) {
  const std::string quoted = "'" + token + "'";
  const std::size_t at = message.find(quoted);
  if (at == std::string::npos) return message;

  std::string shown = token;
  if (last < text.size() && !shown.empty() && shown.back() == text[last]) {
    const std::size_t lead = character_start(text, last);
    const std::size_t end = lead + decode_utf8(text, lead).length;
    if (end > last + 1) shown += text.substr(last + 1, end - last - 1);
  }
  constexpr std::size_t kKeep = 40;
  const std::size_t length = count_code_points(shown);
  if (length > kKeep) {
    std::size_t cut = 0;
    for (std::size_t skipped = 0; skipped < length - kKeep; ++skipped) {
      cut += decode_utf8(shown, cut).length;
    }
    shown = "…" + shown.substr(cut);
  }
  message.replace(at, quoted.size(), "'" + shown + "'");
  return message;
}

// The offset of the bracket that opens level `depth` + 1, found lexically; called only once
// the reader has accepted everything before it.
std::size_t offset_of_level(std::string_view text, std::size_t depth) {
  std::size_t level = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++level > depth) return i;
    } else if (c == ']' || c == '}') {
      --level;
    }
  }
  return text.size();
}

// Builds the value from the reader's events, refusing to nest deeper than MAX_JSON_DEPTH.
class Builder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  explicit Builder(Json& root) : root_(root) {}

  bool null() {
    put(nullptr);
    return true;
  }
  bool boolean(bool value) {
    put(value);
    return true;
  }
  bool number_integer(number_integer_t value) {
    put(value);
    return true;
  }
  bool number_unsigned(number_unsigned_t value) {
    put(value);
    return true;
  }
  // The reader hands over an integer beyond 64 bits as a double; its text keeps the digits.
  bool number_float(number_float_t value, const string_t& text) {
    if (text.find_first_of(".eE") == string_t::npos) {
      put(big_integer(text));
    } else {
      put(value);
    }
    return true;
  }
  bool string(string_t& value) {
    put(std::move(value));
    return true;
  }
  bool binary(binary_t& value) {
    put(Json::binary(std::move(value)));
    return true;
  }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  // A repeated name finds its first slot, so the last value wins and keeps that position. The
  // index keeps large objects linear to read.
  bool key(string_t& name) {
    Frame& frame = open_.back();
    auto& members = frame.value->get_ref<Json::object_t&>();
    const auto [slot, fresh] = frame.index.try_emplace(name, members.size());
    if (fresh) members.emplace_back(std::move(name), nullptr);
    member_ = &(members.begin() + static_cast<std::ptrdiff_t>(slot->second))->second;
    return true;
  }

  bool parse_error(std::size_t position, const std::string& last_token,
                   const Json::exception& error) {
    position_ = position;
    last_token_ = last_token;
    message_ = reader_message(error);
    return false;
  }

  bool too_deep() const { return too_deep_; }
  std::size_t position() const { return position_; }
  const std::string& last_token() const { return last_token_; }
  const std::string& message() const { return message_; }

 private:
  // Containers on the stack only ever receive elements after their open children are
  // complete, so the pointers into them stay valid.
  Json* put(Json value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& container = *open_.back().value;
    if (container.is_array()) {
      container.push_back(std::move(value));
      return &container.back();
    }
    *member_ = std::move(value);
    return member_;
  }

  bool open(Json empty) {
    if (open_.size() >= MAX_JSON_DEPTH) {
      too_deep_ = true;
      return false;
    }
    open_.push_back(Frame{put(std::move(empty)), {}});
    return true;
  }

  bool close() {
    open_.pop_back();
    return true;
  }

  struct Frame {
    Json* value;
    std::unordered_map<std::string, std::size_t> index;  // member name -> position
  };

  Json& root_;
  std::vector<Frame> open_;
  Json* member_ = nullptr;
  bool too_deep_ = false;
  std::size_t position_ = 0;
  std::string last_token_;
  std::string message_;
};

}  // namespace

Json parse_json_text(std::string_view bytes) {
  check_utf8(bytes);
  // The reader would skip a byte-order mark silently; the text is to be plain UTF-8.
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    throw Error("invalid JSON: unexpected byte-order mark at line 1, column 1");
  }

  // The reader takes a NUL byte for the end of the text, so that anything after it would go
  // unread. A NUL has no place in JSON text: the text before it is read alone, and when that
  // holds no earlier fault, the NUL is the fault.
  const std::size_t nul = bytes.find('\0');
  const std::string_view text = bytes.substr(0, nul);

  Json result;
  Builder builder(result);
  const bool parsed = Json::sax_parse(text.begin(), text.end(), &builder);
  // The reader counts the byte it stopped at from 1; the fault lies in that byte's character.
  const std::size_t offset = builder.position() > 0 ? builder.position() - 1 : 0;
  if (nul != std::string_view::npos && (parsed || (!builder.too_deep() && offset >= nul))) {
    throw Error("invalid JSON: unexpected NUL byte at " + line_and_column(bytes, nul));
  }
  if (parsed) return result;

  if (builder.too_deep()) {
    throw Error("invalid JSON: nesting deeper than " + std::to_string(MAX_JSON_DEPTH) +
                " levels at " + line_and_column(bytes, offset_of_level(bytes, MAX_JSON_DEPTH)));
  }
  throw Error(
      "invalid JSON: " + quote_token(builder.message(), builder.last_token(), bytes, offset) +
      " at " + line_and_column(bytes, character_start(bytes, offset)));
}

}  // namespace pelloro
