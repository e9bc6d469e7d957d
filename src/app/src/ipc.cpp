/*
 * Translates between HTTP-style messages and the command layer. On the way in, command_name takes
 * the command from the request path and read_open_dialog_options checks the body of the open
 * dialog command. On the way out, to_response turns a Reply into a Response, and
 * method_not_allowed answers requests that use the wrong method. The functions share no state, and
 * refused input comes back as a value.
 */
#include "orvanel/app/ipc.hpp"

#include <variant>

#include "orvanel/json/mapping.hpp"
#include "orvanel/json/reader.hpp"

namespace orvanel::ipc {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// The status is 200 even for a failed command. A caller tells failure from success by the
// kErrorHeader header, which is present just when error_kind is set.
Response reply_response(std::string content_type, std::vector<std::uint8_t> body,
                        std::optional<std::string_view> error_kind) {
  Response r;
  r.status = 200;
  r.content_type = std::move(content_type);
  r.headers.emplace_back("Cache-Control", "no-store");
  if (error_kind) r.headers.emplace_back(std::string(kErrorHeader), std::string(*error_kind));
  r.body = std::move(body);
  return r;
}

// Returns -1 for anything that is not a hex digit, which command_name uses to leave a malformed
// escape untouched.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

commands::ShellText dialog_refusal(std::string_view reason) {
  return commands::ShellText{"invalid options for " + std::string(kOpenDialogCommand) + ": " + std::string(reason)};
}

// Checks the kind before reading the string, and what names the offending option in the refusal.
std::expected<std::string, commands::ShellText> text_of(const json::Value& v, std::string_view what) {
  if (v.kind() != json::Kind::String) return std::unexpected(dialog_refusal(std::string(what) + " must be a string"));
  return std::string(v.as_string());
}

}  // namespace

Response to_response(const commands::Reply& reply) {
  return std::visit(
      [](const auto& r) -> Response {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, commands::JsonReply>) {
          return reply_response("application/json", bytes_of(r.json), std::nullopt);
        } else if constexpr (std::is_same_v<R, commands::BytesReply>) {
          return reply_response("application/octet-stream", r.bytes, std::nullopt);
        } else if constexpr (std::is_same_v<R, AppError>) {
          return reply_response("application/json", bytes_of(json::write_compact(r)), "app");
        } else {
          // The last branch takes whatever alternative remains and reads its text member, so a new
          // Reply alternative without one fails to compile here.
          return reply_response("text/plain; charset=utf-8", bytes_of(r.text), "shell");
        }
      },
      reply);
}

Response method_not_allowed() {
  Response r;
  r.status = 405;
  r.content_type = "text/plain; charset=utf-8";
  r.headers.emplace_back("Allow", "POST");
  r.headers.emplace_back("Cache-Control", "no-store");
  r.body = bytes_of("Commands are sent with POST.");
  return r;
}

// Returns nullopt when the path lies outside the command prefix, and an empty name when nothing
// follows it. Percent escapes are decoded, so a%3Ab becomes a:b, while malformed ones such as %zz
// stay as written. Whether the command exists is not checked here.
std::optional<std::string> command_name(std::string_view path) {
  if (!path.starts_with(kCommandPrefix)) return std::nullopt;
  const std::string_view encoded = path.substr(kCommandPrefix.size());
  std::string name;
  name.reserve(encoded.size());
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    // Both digits must lie inside the text, so a trailing %4 is copied literally.
    if (encoded[i] == '%' && i + 2 < encoded.size()) {
      const int hi = hex_digit(encoded[i + 1]);
      const int lo = hex_digit(encoded[i + 2]);
      if (hi >= 0 && lo >= 0) {
        name += static_cast<char>(hi * 16 + lo);
        // Skips the two digits, and the loop's own increment skips the percent sign. For %3A the
        // byte is 3 * 16 + 10 = 58, a colon.
        i += 2;
        continue;
      }
    }
    name += encoded[i];
  }
  return name;
}

// Reads the options strictly: an unknown key, a wrong type or an unsupported value refuses the
// whole request, so a caller learns that an option would have had no effect. The first problem met
// is the one reported.
std::expected<OpenDialogOptions, commands::ShellText> read_open_dialog_options(std::string_view body) {
  // An empty body means no options and is parsed as an empty object.
  auto parsed = json::parse(body.empty() ? std::string_view("{}") : body);
  if (!parsed) return std::unexpected(dialog_refusal(parsed.error().message));
  if (parsed->kind() != json::Kind::Object) return std::unexpected(dialog_refusal("the options must be an object"));
  OpenDialogOptions options;
  for (const json::Member& m : parsed->as_object()) {
    if (m.key == "defaultPath") {
      auto path = text_of(m.value, "defaultPath");
      if (!path) return std::unexpected(path.error());
      options.default_path = std::move(*path);
    } else if (m.key == "filters") {
      if (m.value.kind() != json::Kind::Array) return std::unexpected(dialog_refusal("filters must be a list"));
      const json::Array& filters = m.value.as_array();
      if (filters.size() > 1) return std::unexpected(dialog_refusal("at most one filter is supported"));
      // An empty list is accepted and sets no filter.
      if (filters.empty()) continue;
      const json::Value& f = filters.front();
      if (f.kind() != json::Kind::Object) return std::unexpected(dialog_refusal("a filter must be an object"));
      const json::Value* name = f.find("name");
      const json::Value* extensions = f.find("extensions");
      // The size test refuses extra keys next to the two required ones.
      if (name == nullptr || extensions == nullptr || f.as_object().size() != 2) {
        return std::unexpected(dialog_refusal("a filter holds exactly a name and its extensions"));
      }
      DialogFilter filter;
      auto n = text_of(*name, "a filter's name");
      if (!n) return std::unexpected(n.error());
      filter.name = std::move(*n);
      if (extensions->kind() != json::Kind::Array) {
        return std::unexpected(dialog_refusal("a filter's extensions must be a list"));
      }
      for (const json::Value& e : extensions->as_array()) {
        auto ext = text_of(e, "an extension");
        if (!ext) return std::unexpected(ext.error());
        filter.extensions.push_back(std::move(*ext));
      }
      options.filter = std::move(filter);
    } else if (m.key == "multiple" || m.key == "directory") {
      // The kind is tested first so that as_bool is reached just for a Bool. An explicit false is
      // accepted because it matches what the dialog does anyway.
      if (m.value.kind() != json::Kind::Bool || m.value.as_bool()) {
        return std::unexpected(dialog_refusal(m.key + " must be false: one existing file is chosen"));
      }
    } else {
      return std::unexpected(dialog_refusal("unknown option `" + m.key + "`"));
    }
  }
  return options;
}

}  // namespace orvanel::ipc
