/*
 * Answers shell requests: command paths run a command or the open dialog, and other paths serve
 * assets. Shutdown is tested before either. Immediate answers call respond directly, while dialogs
 * and dispatched commands take it over and call it when their result arrives.
 */
#include "orvanel/app/shell_protocol.hpp"

#include <utility>

#include "orvanel/json/mapping.hpp"

namespace orvanel::shell_protocol {
namespace {

ipc::Response plain(int status, std::string_view text) {
  ipc::Response r;
  r.status = status;
  r.content_type = "text/plain; charset=utf-8";
  r.headers.emplace_back("Cache-Control", "no-store");
  r.body.assign(text.begin(), text.end());
  return r;
}

ipc::Response shell_text(std::string text) { return ipc::to_response(commands::ShellText{std::move(text)}); }

}  // namespace

Handler::Handler(std::span<const assets::Asset> assets, std::string policy, OpenDialog open_dialog)
    : assets_(assets), policy_(std::move(policy)), open_dialog_(std::move(open_dialog)) {}

void Handler::handle(std::string_view method, std::string_view target, std::string_view body,
                     Respond respond) const {
  const std::string_view path = assets::request_path(target);
  const std::optional<std::string> name = ipc::command_name(path);
  // Comes before routing, so during shutdown even asset requests get this text.
  if (shutting_down()) {
    respond(shell_text(std::string(ipc::kShuttingDown)));
    return;
  }
  if (name) {
    if (method != "POST") {
      respond(ipc::method_not_allowed());
    } else if (*name == ipc::kOpenDialogCommand) {
      open_dialog(body, std::move(respond));
    } else if (name->starts_with("plugin:") || !dispatch_) {
      respond(ipc::to_response(commands::command_not_found(*name)));
    } else {
      // respond is moved into the sink so that it outlives this call; it must not be used here
      // afterwards.
      dispatch_(*name, body, commands::ReplySink([respond = std::move(respond)](commands::Reply reply) mutable {
        respond(ipc::to_response(reply));
      }));
    }
    return;
  }
  if (method != "GET" && method != "HEAD") {
    ipc::Response r = plain(405, "Only GET is served here.");
    r.headers.emplace_back("Allow", "GET");
    respond(std::move(r));
    return;
  }
  auto served = assets::serve(assets_, target);
  if (!served) {
    respond(plain(500, served.error()));
    return;
  }
  ipc::Response r;
  r.status = 200;
  r.content_type = std::string(served->content_type);
  r.headers.emplace_back("Content-Security-Policy", policy_);
  r.body = std::move(served->bytes);
  respond(std::move(r));
}

void Handler::open_dialog(std::string_view body, Respond respond) const {
  // Options that cannot be read are answered at once, and no dialog opens.
  auto options = ipc::read_open_dialog_options(body);
  if (!options) {
    respond(ipc::to_response(options.error()));
    return;
  }
  open_dialog_(std::move(*options), [respond = std::move(respond)](std::optional<std::string> chosen) mutable {
    respond(ipc::to_response(commands::JsonReply{json::write_compact(chosen)}));
  });
}

}  // namespace orvanel::shell_protocol
