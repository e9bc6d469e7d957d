#include "orvanel/json/reader.hpp"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <system_error>

#include "orvanel/json/text.hpp"

namespace orvanel::json {

namespace {
constexpr std::size_t kFileBuffer = 1 << 16;
constexpr int kEof = -1;

bool is_ws(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
int hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}
}  // namespace

std::string describe(const Number& n) {
  switch (n.cls) {
    case Number::Class::Unsigned: return "integer `" + std::to_string(n.u) + "`";
    case Number::Class::Signed: return "integer `" + std::to_string(n.i) + "`";
    case Number::Class::Float: break;
  }
  return "floating point `" + format_f64(n.f) + "`";
}

std::string describe(const Value& v) {
  switch (v.kind()) {
    case Kind::Null: return "null";
    case Kind::Bool: return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Kind::Number: return describe(v.as_number());
    case Kind::String: {
      std::string s = "string ";
      append_quoted(s, v.as_string());
      return s;
    }
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  return {};
}

std::string invalid_type_text(std::string_view found, std::string_view expected) {
  std::string s = "invalid type: ";
  s += found;
  s += ", expected ";
  s += expected;
  return s;
}
std::string invalid_value_text(std::string_view found, std::string_view expected) {
  std::string s = "invalid value: ";
  s += found;
  s += ", expected ";
  s += expected;
  return s;
}
std::string invalid_length_text(std::size_t n, std::string_view expected) {
  std::string s = "invalid length ";
  s += std::to_string(n);
  s += ", expected ";
  s += expected;
  return s;
}

// ---- source ----

StreamCursor::StreamCursor(std::string_view bytes) : pos_(bytes.data()), end_(bytes.data() + bytes.size()) {}

StreamCursor::StreamCursor(std::FILE* file) : file_(file) { buf_.resize(kFileBuffer); }

bool StreamCursor::refill() {
  if (file_ == nullptr || !io_error_.empty()) return false;
  const std::size_t got = std::fread(buf_.data(), 1, buf_.size(), file_);
  if (got == 0) {
    if (std::ferror(file_)) {
      const int err = errno;
      io_error_ = std::string("failed to read JSON: ") + (err ? std::strerror(err) : "read error");
    }
    file_ = nullptr;
    return false;
  }
  pos_ = buf_.data();
  end_ = pos_ + got;
  return true;
}

int StreamCursor::peek_byte() {
  if (pos_ == end_ && !refill()) return kEof;
  return static_cast<unsigned char>(*pos_);
}

int StreamCursor::get_byte() {
  if (pos_ == end_ && !refill()) return kEof;
  const int c = static_cast<unsigned char>(*pos_++);
  if (c == '\n') {
    ++line_;
    column_ = 0;
  } else {
    ++column_;
  }
  return c;
}

int StreamCursor::skip_ws() {
  for (;;) {
    const int c = peek_byte();
    if (!is_ws(c)) return c;
    get_byte();
  }
}

std::unexpected<Error> StreamCursor::syntax(std::string_view what) { return fail(std::string(what)); }

std::string StreamCursor::position_suffix() const {
  return " at line " + std::to_string(line_) + " column " + std::to_string(column_);
}

Status StreamCursor::descend() {
  if (++depth_ > kMaxDepth) return syntax("recursion limit exceeded");
  return {};
}

// ---- scalars ----

Result<Kind> StreamCursor::peek() {
  const int c = skip_ws();
  switch (c) {
    case kEof: return syntax("EOF while parsing a value");
    case 'n': return Kind::Null;
    case 't':
    case 'f': return Kind::Bool;
    case '"': return Kind::String;
    case '[': return Kind::Array;
    case '{': return Kind::Object;
    default:
      if (c == '-' || is_digit(c)) return Kind::Number;
      get_byte();
      return syntax("expected value");
  }
}

Status StreamCursor::parse_literal(std::string_view word) {
  for (char expected : word) {
    const int c = get_byte();
    if (c == kEof) return syntax("EOF while parsing a value");
    if (c != static_cast<unsigned char>(expected)) return syntax("expected ident");
  }
  return {};
}

Status StreamCursor::null() {
  skip_ws();
  return parse_literal("null");
}

Result<bool> StreamCursor::boolean() {
  const int c = skip_ws();
  if (c == 't') {
    ORV_TRY(parse_literal("true"));
    return true;
  }
  ORV_TRY(parse_literal("false"));
  return false;
}

Result<Number> StreamCursor::number() {
  skip_ws();
  return parse_number();
}

Result<Number> StreamCursor::parse_number() {
  std::string token;
  bool negative = false;
  bool integral = true;
  if (peek_byte() == '-') {
    negative = true;
    token += static_cast<char>(get_byte());
  }
  int c = peek_byte();
  if (!is_digit(c)) {
    if (c != kEof) get_byte();
    return syntax("invalid number");
  }
  if (c == '0') {
    token += static_cast<char>(get_byte());
    if (is_digit(peek_byte())) {
      get_byte();
      return syntax("invalid number");
    }
  } else {
    while (is_digit(peek_byte())) token += static_cast<char>(get_byte());
  }
  const std::size_t int_digits = token.size() - (negative ? 1 : 0);
  if (peek_byte() == '.') {
    integral = false;
    token += static_cast<char>(get_byte());
    if (!is_digit(peek_byte())) {
      if (peek_byte() != kEof) get_byte();
      return syntax("invalid number");
    }
    while (is_digit(peek_byte())) token += static_cast<char>(get_byte());
  }
  long long exp10 = 0;
  c = peek_byte();
  if (c == 'e' || c == 'E') {
    integral = false;
    token += static_cast<char>(get_byte());
    bool exp_negative = false;
    c = peek_byte();
    if (c == '+' || c == '-') {
      exp_negative = c == '-';
      token += static_cast<char>(get_byte());
    }
    if (!is_digit(peek_byte())) {
      if (peek_byte() != kEof) get_byte();
      return syntax("invalid number");
    }
    while (is_digit(peek_byte())) {
      const int d = get_byte();
      token += static_cast<char>(d);
      if (exp10 < 100000000) exp10 = exp10 * 10 + (d - '0');
    }
    if (exp_negative) exp10 = -exp10;
  }

  const char* first = token.data() + (negative ? 1 : 0);
  const char* last = token.data() + token.size();
  if (integral) {
    std::uint64_t magnitude = 0;
    auto r = std::from_chars(first, last, magnitude);
    if (r.ec == std::errc{}) {
      if (!negative) return Number::from_unsigned(magnitude);
      if (magnitude == 0) return Number::from_float(-0.0);
      if (magnitude <= (std::uint64_t{1} << 63)) {
        return Number{Number::Class::Signed, 0, static_cast<std::int64_t>(0 - magnitude), 0.0};
      }
    }
  }
  double value = 0.0;
  auto r = std::from_chars(token.data(), last, value);
  if (r.ec == std::errc::result_out_of_range) {
    // Overflow or underflow: the decimal exponent of the leading non-zero
    // digit tells which. Underflow reads as a zero of the same sign.
    std::string_view digits(first, last - first);
    long long lead = static_cast<long long>(int_digits) - 1;
    for (char d : digits) {
      if (d == '.') continue;
      if (d == 'e' || d == 'E') break;
      if (d != '0') break;
      --lead;
    }
    if (lead + exp10 >= 0) return syntax("number out of range");
    return Number::from_float(negative ? -0.0 : 0.0);
  }
  if (r.ec != std::errc{}) return syntax("invalid number");
  return Number::from_float(value);
}

Status StreamCursor::string(std::string& out) {
  skip_ws();
  out.clear();
  return parse_string_into(out);
}

Status StreamCursor::parse_string_into(std::string& out) {
  get_byte();  // the opening quote
  for (;;) {
    const int c = get_byte();
    if (c == kEof) return syntax("EOF while parsing a string");
    if (c == '"') break;
    if (c < 0x20) return syntax("control character (\\u0000-\\u001F) found while parsing a string");
    if (c != '\\') {
      out += static_cast<char>(c);
      continue;
    }
    const int e = get_byte();
    switch (e) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        auto read_hex4 = [&]() -> Result<std::uint32_t> {
          std::uint32_t v = 0;
          for (int i = 0; i < 4; ++i) {
            const int h = get_byte();
            if (h == kEof) return syntax("EOF while parsing a string");
            const int d = hex_value(h);
            if (d < 0) return syntax("invalid escape");
            v = v * 16 + static_cast<std::uint32_t>(d);
          }
          return v;
        };
        ORV_TRY_ASSIGN(std::uint32_t cp, read_hex4());
        if (cp >= 0xDC00 && cp <= 0xDFFF) return syntax("lone trailing surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (get_byte() != '\\' || get_byte() != 'u') return syntax("lone leading surrogate in hex escape");
          ORV_TRY_ASSIGN(std::uint32_t low, read_hex4());
          if (low < 0xDC00 || low > 0xDFFF) return syntax("lone leading surrogate in hex escape");
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, cp);
        break;
      }
      case kEof: return syntax("EOF while parsing a string");
      default: return syntax("invalid escape");
    }
  }
  if (!is_valid_utf8(out)) return syntax("invalid unicode code point");
  return {};
}

// ---- containers ----

Status StreamCursor::enter_array() {
  skip_ws();
  get_byte();
  ORV_TRY(descend());
  frames_.push_back({false, true, false});
  return {};
}

Result<bool> StreamCursor::next_element() {
  Frame& f = frames_.back();
  int c = skip_ws();
  if (c == ']') {
    get_byte();
    f.closed = true;
    --depth_;
    return false;
  }
  if (!f.first) {
    if (c == kEof) return syntax("EOF while parsing a list");
    if (c != ',') {
      get_byte();
      return syntax("expected `,` or `]`");
    }
    get_byte();
    c = skip_ws();
    if (c == ']') {
      get_byte();
      return syntax("trailing comma");
    }
  }
  if (c == kEof) return syntax("EOF while parsing a list");
  f.first = false;
  return true;
}

Status StreamCursor::leave_array(std::size_t) {
  Frame f = frames_.back();
  frames_.pop_back();
  if (f.closed) return {};
  int c = skip_ws();
  if (c == ']') {
    get_byte();
    --depth_;
    return {};
  }
  if (c == kEof) return syntax("EOF while parsing a list");
  get_byte();
  if (c == ',') {
    if (skip_ws() == ']') return syntax("trailing comma");
    return syntax("trailing characters");
  }
  return syntax("expected `,` or `]`");
}

Status StreamCursor::enter_object() {
  skip_ws();
  get_byte();
  ORV_TRY(descend());
  frames_.push_back({true, true, false});
  return {};
}

Result<bool> StreamCursor::next_key(std::string_view& key) {
  Frame& f = frames_.back();
  int c = skip_ws();
  if (c == '}') {
    get_byte();
    f.closed = true;
    --depth_;
    return false;
  }
  if (!f.first) {
    if (c == kEof) return syntax("EOF while parsing an object");
    if (c != ',') {
      get_byte();
      return syntax("expected `,` or `}`");
    }
    get_byte();
    c = skip_ws();
    if (c == '}') {
      get_byte();
      return syntax("trailing comma");
    }
  }
  if (c == kEof) return syntax("EOF while parsing an object");
  if (c != '"') {
    get_byte();
    return syntax("key must be a string");
  }
  key_.clear();
  ORV_TRY(parse_string_into(key_));
  c = skip_ws();
  if (c == kEof) return syntax("EOF while parsing an object");
  get_byte();
  if (c != ':') return syntax("expected `:`");
  f.first = false;
  key = key_;
  return true;
}

Status StreamCursor::leave_object() {
  Frame f = frames_.back();
  frames_.pop_back();
  if (f.closed) return {};
  const int c = skip_ws();
  if (c == '}') {
    get_byte();
    --depth_;
    return {};
  }
  if (c == kEof) return syntax("EOF while parsing an object");
  get_byte();
  return syntax("trailing characters");
}

// ---- whole values ----

Result<Value> StreamCursor::parse_value(bool sorted) {
  ORV_TRY_ASSIGN(Kind k, peek());
  switch (k) {
    case Kind::Null:
      ORV_TRY(null());
      return Value();
    case Kind::Bool: {
      ORV_TRY_ASSIGN(bool b, boolean());
      return Value(b);
    }
    case Kind::Number: {
      ORV_TRY_ASSIGN(Number n, parse_number());
      return Value(n);
    }
    case Kind::String: {
      std::string s;
      ORV_TRY(parse_string_into(s));
      return Value(std::move(s));
    }
    case Kind::Array: {
      ORV_TRY(enter_array());
      Array items;
      for (;;) {
        ORV_TRY_ASSIGN(bool more, next_element());
        if (!more) break;
        ORV_TRY_ASSIGN(Value v, parse_value(sorted));
        items.push_back(std::move(v));
      }
      ORV_TRY(leave_array(0));
      return Value(std::move(items));
    }
    case Kind::Object: {
      ORV_TRY(enter_object());
      Object members;
      std::string_view key;
      for (;;) {
        ORV_TRY_ASSIGN(bool more, next_key(key));
        if (!more) break;
        std::string k_copy(key);
        ORV_TRY_ASSIGN(Value v, parse_value(sorted));
        members.push_back(Member{std::move(k_copy), std::move(v)});
      }
      ORV_TRY(leave_object());
      if (sorted) return Value(std::move(members));
      return Value::object_in_order(std::move(members));
    }
  }
  return syntax("expected value");
}

Status StreamCursor::skip() {
  ORV_TRY(parse_value(false));
  return {};
}

Result<Value> StreamCursor::buffer() { return parse_value(false); }
Result<Value> StreamCursor::tree() { return parse_value(true); }

std::unexpected<Error> StreamCursor::invalid_type(std::string_view expected) {
  auto k = peek();
  if (!k) return std::unexpected(std::move(k.error()));
  std::string found;
  switch (*k) {
    case Kind::Array: found = "sequence"; break;
    case Kind::Object: found = "map"; break;
    default: {
      auto v = parse_value(false);
      if (!v) return std::unexpected(std::move(v.error()));
      found = describe(*v);
    }
  }
  return fail(invalid_type_text(found, expected));
}

std::unexpected<Error> StreamCursor::enum_wrong_type() { return syntax("expected value"); }

Status StreamCursor::finish() {
  if (skip_ws() != kEof) {
    get_byte();
    return syntax("trailing characters");
  }
  return {};
}

Result<Value> parse(std::string_view text) {
  StreamCursor c(text);
  auto v = c.tree();
  if (!v) return fail(v.error().message + c.position_suffix());
  if (auto st = c.finish(); !st) return fail(st.error().message + c.position_suffix());
  return v;
}

}  // namespace orvanel::json
