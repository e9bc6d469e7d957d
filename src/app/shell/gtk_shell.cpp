// The desktop shell over GTK 3 and WebKitGTK 4.1: the application, its one
// window and web view, the orvanel:// scheme, the open-file dialog, the
// signals, and the shutdown sequence. Everything here runs on the main thread
// except ShellServices' entry points.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "orvanel/app/composition/setup.hpp"
#include "orvanel/app/composition/studio_core.hpp"
#include "orvanel/app/folders.hpp"
#include "orvanel/app/launcher.hpp"
#include "orvanel/app/shell/run.hpp"
#include "orvanel/app/shell_protocol.hpp"
#include "orvanel/app/shell_services.hpp"
#include "window_icon.hpp"

namespace orvanel::shell {

namespace detail {
std::expected<Context, std::string> build_context_on_thread(const ContextBuilder& build);
}

namespace {

constexpr std::string_view kRunFailure = "error while running ORVANEL Studio: ";
constexpr std::string_view kSetupFailure = "Failed to setup app: error encountered during setup hook: ";
// Has no trailing slash: same_origin() checks the character after it, and make_window() adds the
// slash before the page name.
constexpr std::string_view kOrigin = "orvanel://app";

// Ends the process at once: `text` and a line feed on stderr when given.
[[noreturn]] void end_process(int status, std::string_view text = {}) {
  if (!text.empty()) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fputc('\n', stderr);
  }
  // _Exit neither flushes stdio nor runs atexit handlers or destructors, so buffered output would
  // be lost without these two calls.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

// Gives back one reference, so a GRef has to be handed one that its holder owns; wrapping a
// borrowed pointer would release it once too often.
template <class T>
struct GUnref {
  void operator()(T* p) const { g_object_unref(p); }
};
template <class T>
using GRef = std::unique_ptr<T, GUnref<T>>;

// ShellServices of the desktop: the XDG folders, the system's open program,
// and the GLib main context as the main thread.
class GtkShellServices final : public ShellServices {
 public:
  std::expected<std::filesystem::path, std::string> app_data_dir() override {
    return folders::app_data_dir(folders::current_environment());
  }
  std::expected<std::filesystem::path, std::string> pictures_dir() override {
    return folders::pictures_dir(folders::current_environment());
  }
  std::expected<std::filesystem::path, std::string> resource_dir() override { return folders::resource_dir(); }
  std::expected<void, std::string> open_path(const std::filesystem::path& path) override {
    return launch_open_program(path);
  }

  // Callable from any thread. The job moves to the heap and runs once on the main loop. When this
  // returns false the job is destroyed on the calling thread without having run, which is why a
  // held request needs ReleaseOnMainThread.
  bool post(Job job) override {
    const std::lock_guard lock(mutex_);
    // The check and the queueing share one hold of the lock, so no job is queued after close() has
    // returned. Jobs queued earlier may still run while the loop turns.
    if (closed_) return false;
    // An idle source always queues, even when called on the main thread.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          (*static_cast<Job*>(p))();
          // Ends the source after one run; its destroy notify then deletes the job, as it also
          // does if the source is removed before running.
          return G_SOURCE_REMOVE;
        },
        new Job(std::move(job)), [](gpointer p) { delete static_cast<Job*>(p); });
    return true;
  }

  // Later posts fail: shutdown began.
  void close() {
    const std::lock_guard lock(mutex_);
    closed_ = true;
  }

 private:
  std::mutex mutex_;
  bool closed_ = false;
};

// The state behind all the callbacks here. Signal handlers, the scheme handler and the dispatch
// lambda hold its plain address, so it has to stay in place and outlive them. The context,
// protocol and application are filled in by run(), the core and window by the first activation.
struct Shell {
  Context context;
  GtkShellServices services;
  std::unique_ptr<shell_protocol::Handler> protocol;
  GtkApplication* app = nullptr;
  // Null until set-up has made the window and again once it is destroyed, so code that can run at
  // either time tests it first.
  GtkWindow* window = nullptr;  // the window "main"
  bool set_up = false;
  // The state with its instance lock, the runtime and the dispatcher, kept
  // for the life of the process once set up.
  std::unique_ptr<composition::StudioCore> core;
};

// --- the orvanel:// scheme ---------------------------------------------------

// A request kept until its answer. WebKit's objects belong to the main
// thread: an answer dropped on a worker (once shutdown began) hands the last
// reference back to the main loop instead of releasing it there.
struct ReleaseOnMainThread {
  // g_idle_add may be called from any thread. If the loop no longer turns, the reference is simply
  // kept until the process ends.
  void operator()(WebKitURISchemeRequest* request) const {
    g_idle_add(
        [](gpointer p) -> gboolean {
          g_object_unref(p);
          return G_SOURCE_REMOVE;
        },
        request);
  }
};
using HeldRequest = std::unique_ptr<WebKitURISchemeRequest, ReleaseOnMainThread>;

// Reads the request body synchronously, on the main thread. A request without a body has no stream
// and gives an empty string. A body of 150000 bytes takes at least three reads, for instance
// 65536, 65536 and 18928.
std::string read_body(WebKitURISchemeRequest* request) {
  std::string body;
  GRef<GInputStream> stream(webkit_uri_scheme_request_get_http_body(request));
  if (!stream) return body;
  char buffer[65536];
  for (;;) {
    const gssize n = g_input_stream_read(stream.get(), buffer, sizeof buffer, nullptr, nullptr);
    if (n <= 0) break;
    body.append(buffer, static_cast<std::size_t>(n));
  }
  return body;
}

// Has to run on the main thread, since it touches WebKit objects. g_bytes_new copies the body, so
// the response may go away as soon as this returns, even though WebKit reads the stream later.
void finish(WebKitURISchemeRequest* request, const ipc::Response& response) {
  GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
  GRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  // The memory stream holds its own reference to the bytes, so the local one can go here.
  g_bytes_unref(bytes);
  GRef<WebKitURISchemeResponse> reply(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(response.body.size())));
  webkit_uri_scheme_response_set_status(reply.get(), static_cast<guint>(response.status),
                                        soup_status_get_phrase(static_cast<guint>(response.status)));
  webkit_uri_scheme_response_set_content_type(reply.get(), response.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", response.content_type.c_str());
  for (const auto& [name, value] : response.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(reply.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, reply.get());
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
  // A URI that does not parse is null and stops at the first test; g_strcmp0 also copes with a URI
  // that has no host. Both get the same not-found error as a foreign host.
  if (uri == nullptr || g_strcmp0(g_uri_get_host(uri), "app") != 0) {
    if (uri != nullptr) g_uri_unref(uri);
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown host");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // Copied because the path text belongs to the GUri, which is released on the next line.
  const std::string path = g_uri_get_path(uri);  // still percent-encoded
  g_uri_unref(uri);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const std::string body = read_body(request);
  // WebKit lends the request for this call, while the answer may come after it returns. The extra
  // reference is the one HeldRequest later gives back.
  g_object_ref(request);
  HeldRequest held(request);
  // The callback owns the held request, so the reference is released when the callback is
  // destroyed, whether or not it was called. A missing method counts as GET.
  shell->protocol->handle(method != nullptr ? method : "GET", path, body,
                          [held = std::move(held)](ipc::Response response) { finish(held.get(), response); });
}

// --- the open-file dialog ------------------------------------------------------

void open_file_dialog(Shell& shell, ipc::OpenDialogOptions options, shell_protocol::DialogAnswer answer) {
  // Shows the dialog and returns at once; the answer comes later from the "response" signal.
  // Cancelling or closing the dialog answers with an empty optional.
  GtkFileChooserNative* native = gtk_file_chooser_native_new("Open", shell.window, GTK_FILE_CHOOSER_ACTION_OPEN,
                                                             "_Open", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  gtk_file_chooser_set_select_multiple(chooser, FALSE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (options.default_path) {
    // A folder becomes the starting folder, and an existing file is preselected in its own folder.
    // A path that does not exist is ignored, which leaves the chooser at its default place.
    const char* start = options.default_path->c_str();
    if (g_file_test(start, G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(chooser, start);
    } else if (g_file_test(start, G_FILE_TEST_EXISTS)) {
      gtk_file_chooser_set_filename(chooser, start);
    }
  }
  if (options.filter) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, options.filter->name.c_str());
    // Extensions are given without the dot: "png" becomes the pattern "*.png".
    for (const std::string& ext : options.filter->extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
  }
  g_signal_connect(native, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer p) {
                     // Takes back the heap copy of the answer that was passed as the signal's
                     // data, so it is freed when the handler ends.
                     std::unique_ptr<shell_protocol::DialogAnswer> answer(static_cast<shell_protocol::DialogAnswer*>(p));
                     std::optional<std::string> chosen;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       if (char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
                         chosen = file;
                         g_free(file);
                       }
                     }
                     (*answer)(std::move(chosen));
                     // A native chooser is not owned by GTK's window list, so the reference from
                     // its creation lasts until here. It is dropped after the file name has been
                     // read.
                     g_object_unref(dialog);
                   }),
                   new shell_protocol::DialogAnswer(std::move(answer)));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

// --- the window -----------------------------------------------------------------

bool same_origin(std::string_view uri) {
  return uri == kOrigin || (uri.starts_with(kOrigin) && uri.size() > kOrigin.size() && uri[kOrigin.size()] == '/');
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // A response decision is of a different class, without a navigation action, so it has to leave
  // before the cast below. FALSE hands it to WebKit's default handling.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // Requests for a new window arrive with another type and end in the ignore branch, even for the
  // page's own origin.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri != nullptr && same_origin(uri)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

// Returning null tells WebKit that no view was made, so a script's window.open() yields no window.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// Has to stand being repeated. A SIGTERM with the window open comes through here three times: from
// the signal handler, from the window's "destroy" handler and from shut_down().
void begin_shutdown(Shell& shell) {
  shell.protocol->begin_shutdown();
  shell.services.close();
}

// The view is returned with a floating reference, which the window's container takes over. It
// keeps its own reference to the web context, so the local GRefs may go when this returns.
WebKitWebView* make_web_view(Shell& shell, const std::filesystem::path& data) {
  const std::string webview = (data / "webview").string();
  const std::string cache = (data / "webview" / "cache").string();
  GRef<WebKitWebsiteDataManager> manager(WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(
      WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", webview.c_str(), "base-cache-directory",
      cache.c_str(), nullptr)));
  GRef<WebKitWebContext> context(webkit_web_context_new_with_website_data_manager(manager.get()));
  // Registered before the view exists, so the first page load already finds its handler. There is
  // no destroy notify, as the shell outlives the context.
  webkit_web_context_register_uri_scheme(context.get(), std::string(config::kScheme).c_str(), on_scheme_request,
                                         &shell, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context.get());
  // A secure scheme is not treated as insecure content, and a CORS-enabled one can be the target
  // of cross-origin requests.
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(config::kScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(config::kScheme).c_str());
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), nullptr));
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  return view;
}

// The icon is optional: when the PNG cannot be decoded, the window goes on without it.
void set_icon(GtkWindow* window) {
  const std::span<const std::uint8_t> png = window_icon_png();
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return;
  if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) && gdk_pixbuf_loader_close(loader, nullptr)) {
    // The pixbuf belongs to the loader. The window takes its own reference here, before the loader
    // is released below.
    if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_icon(window, icon);
  } else {
    // gdk-pixbuf warns when a loader is finalized unclosed, so the failure path closes it too;
    // closing it again does nothing.
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
}

// Builds the window and starts loading its page but leaves it hidden, so that setup_application()
// can set its maximized or fullscreen state before it first appears.
GtkWindow* make_window(Shell& shell, const std::filesystem::path& data) {
  const config::WindowConfig& c = shell.context.window;
  GtkWindow* window = GTK_WINDOW(gtk_application_window_new(shell.app));
  gtk_window_set_role(window, std::string(c.label).c_str());
  gtk_window_set_title(window, std::string(c.title).c_str());
  gtk_window_set_default_size(window, c.width, c.height);
  GdkGeometry hints{};
  hints.min_width = c.min_width;
  hints.min_height = c.min_height;
  // The mask names just the minimum size, so the zeroed fields of the structure, such as the
  // maximum, are not applied.
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(window, c.centered ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
  gtk_window_set_resizable(window, c.resizable);
  gtk_window_set_decorated(window, c.decorated);
  gtk_window_set_deletable(window, c.closable);
  gtk_window_set_keep_above(window, c.always_on_top);
  gtk_window_set_keep_below(window, c.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(window, c.skip_taskbar);
  gtk_window_set_skip_pager_hint(window, c.skip_taskbar);
  gtk_window_set_accept_focus(window, TRUE);
  gtk_window_set_focus_on_map(window, c.focused);
  set_icon(window);
  WebKitWebView* view = make_web_view(shell, data);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  // Showing the window later does not show its children, so the view is made visible by itself.
  gtk_widget_show(GTK_WIDGET(view));
  // The application runs as long as it has a window. Destroying this one therefore ends
  // g_application_run() and leads run() into shut_down(). Clearing the pointer keeps later
  // activations and signals off the dead window.
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                     auto* s = static_cast<Shell*>(p);
                     begin_shutdown(*s);
                     s->window = nullptr;
                   }),
                   &shell);
  const std::string page = std::string(kOrigin) + "/" + std::string(c.page);
  webkit_web_view_load_uri(view, page.c_str());
  return window;
}

// The setup step, on the first activation.
void setup_application(Shell& shell) {
  // Steps 1 to 8: the data folder, the instance lock, the storage roots and
  // the state.
  composition::SetupOutcome outcome = composition::setup_core(shell.services);
  // Another process holds the instance lock: this one ends with that status and, as no text is
  // given, prints nothing.
  if (std::holds_alternative<composition::InstanceLockHeld>(outcome)) {
    end_process(composition::InstanceLockHeld::kExitStatus);
  }
  if (const auto* failure = std::get_if<composition::SetupFailure>(&outcome)) {
    end_process(composition::SetupFailure::kExitStatus, failure->report());
  }
  // Both other outcomes have ended the process above, so std::get finds the started core. The core
  // and the dispatch below have to be in place before the window, whose page can send commands as
  // soon as it loads.
  shell.core = std::make_unique<composition::StudioCore>(std::get<composition::StartedCore>(std::move(outcome)),
                                                         shell.services);
  shell.protocol->set_dispatch([&shell](std::string_view name, std::string_view body, commands::ReplySink sink) {
    shell.core->dispatch(name, body, std::move(sink));
  });
  // Step 9: the window.
  auto data = shell.services.app_data_dir();
  if (!data) end_process(composition::SetupFailure::kExitStatus, std::string(kSetupFailure) + data.error());
  shell.window = make_window(shell, *data);
  // Asked for before the window is shown, so it can open in this state instead of changing size in
  // view.
  if (shell.context.window.maximized) gtk_window_maximize(shell.window);
  if (shell.context.window.fullscreen) gtk_window_fullscreen(shell.window);
  if (shell.context.window.visible) gtk_widget_show(GTK_WIDGET(shell.window));
  gtk_window_present(shell.window);
}

// A later launch reached this instance: bring the window back, whatever
// the launch asked for.
void on_second_instance(Shell& shell) {
  // The window is gone once shutdown began, and not yet there while set-up runs; an activation at
  // either time is ignored.
  if (shell.window == nullptr) return;
  // The three calls cover a window that is hidden, minimised or behind others.
  gtk_widget_show(GTK_WIDGET(shell.window));
  gtk_window_deiconify(shell.window);
  gtk_window_present(shell.window);
}

void on_activate(GApplication*, gpointer p) {
  auto* shell = static_cast<Shell*>(p);
  if (!shell->set_up) {
    // Set before the work, so an activation arriving during set-up takes the other branch and
    // cannot start a second core.
    shell->set_up = true;
    setup_application(*shell);
  } else {
    on_second_instance(*shell);
  }
}

// GLib calls this from the main loop and not in signal context, which is what allows the GTK calls
// and the lock in here.
gboolean on_quit_signal(gpointer p) {
  auto* shell = static_cast<Shell*>(p);
  begin_shutdown(*shell);
  // The "destroy" handler runs inside this call and clears the window pointer, so a second signal
  // skips this step.
  if (shell->window != nullptr) gtk_widget_destroy(GTK_WIDGET(shell->window));
  g_application_quit(G_APPLICATION(shell->app));
  // Keeps the source installed. Removing it would put the signal back to its default action, and a
  // second SIGTERM would then kill the process in the middle of the shutdown.
  return G_SOURCE_CONTINUE;
}

// The shutdown sequence once the loop ended: no more requests or answers,
// the camera stopped, the pools joined within the bounded wait, then the
// process ends without running destructors (every durable file is
// crash-safe on its own).
[[noreturn]] void shut_down(Shell& shell) {
  begin_shutdown(shell);
  // There is no core when the loop ended without an activation here, as in a launch that handed
  // itself to a running instance.
  if (shell.core) shell.core->shut_down();  // stops the camera, joins the pools within the bounded wait
  end_process(0);
}

}  // namespace

// Does not return to its caller: each path ends in end_process(), directly or through shut_down().
// The context is built first, so a failure there is reported before a display is needed.
int run(const char* argv0, const ContextBuilder& build) {
  auto context = detail::build_context_on_thread(build);
  if (!context) end_process(kContextFailureStatus, context.error());

  // Only the program's name reaches GTK and GLib.
  char* name = const_cast<char*>(argv0 != nullptr ? argv0 : "orvanel-studio");
  char* args[] = {name, nullptr};
  int argc = 1;
  char** argv = args;
  // Unlike gtk_init(), the check variant returns false without a display, so the process can end
  // with its own message.
  if (!gtk_init_check(&argc, &argv)) {
    end_process(1, std::string(kRunFailure) + "cannot open the display");
  }

  // Being static, it can be used by the dialog callback below without a capture.
  static Shell shell;  // lives until the process ends
  shell.context = std::move(*context);
  shell.protocol = std::make_unique<shell_protocol::Handler>(
      shell.context.assets, shell.context.policy,
      [](ipc::OpenDialogOptions options, shell_protocol::DialogAnswer answer) {
        open_file_dialog(shell, std::move(options), std::move(answer));
      });
  shell.app = gtk_application_new(std::string(config::kApplicationId).c_str(), G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(shell.app, "activate", G_CALLBACK(on_activate), &shell);

  // Unique on the session bus when there is one; without a usable bus the
  // instance lock decides.
  GError* error = nullptr;
  // Registering by hand, ahead of g_application_run(), gives a chance to react to a failure. The
  // flags may be changed just while the application is unregistered, which it still is after a
  // failed attempt.
  if (!g_application_register(G_APPLICATION(shell.app), nullptr, &error)) {
    // Also resets the pointer to null, which GLib requires before the same variable is passed to
    // another call.
    g_clear_error(&error);
    g_application_set_flags(G_APPLICATION(shell.app), G_APPLICATION_NON_UNIQUE);
    if (!g_application_register(G_APPLICATION(shell.app), nullptr, &error)) {
      const std::string text = std::string(kRunFailure) + (error != nullptr ? error->message : "cannot register");
      end_process(1, text);
    }
  }
  // Installed after registration and before the loop starts; a signal arriving in between is kept
  // and handled once the loop runs.
  g_unix_signal_add(SIGTERM, on_quit_signal, &shell);
  g_unix_signal_add(SIGINT, on_quit_signal, &shell);
  // A second launch hands itself to the running instance as an activation
  // (`on_second_instance` there) and returns from here at once.
  const int status = g_application_run(G_APPLICATION(shell.app), 1, args);
  if (status != 0) end_process(1, std::string(kRunFailure) + "the application ended with status " + std::to_string(status));
  // Reached with status 0 after the window closed, after a quit signal, and in a launch that was
  // handed to a running instance.
  shut_down(shell);
}

}  // namespace orvanel::shell
