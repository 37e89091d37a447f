/*
 * Shows the client in a GTK window around a WebKit view and carries messages both ways between
 * page and host. The app scheme must be registered before open() loads the start page, because
 * serve_scheme answers those requests from assets in memory. A call from the page reaches
 * on_message, which gives "invoke" calls to the hook and other kinds to run_op; the answer goes
 * back through reply_sender. Events travel the other way through emit. The signal handlers share
 * one Impl, whose remembered geometry save_state writes for the next open().
 */
#include "desktop/main_window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include <optional>

#include "desktop/bridge_scripts.hpp"
#include "desktop/policy.hpp"
#include "desktop/window_state.hpp"
#include "util/log.hpp"
#include "web_assets.hpp"

namespace tavrin_host::desktop {
namespace {

constexpr std::string_view kTarget = "app_lib::window";
// The key of this window's entry in the state file, used for both reading and writing.
constexpr std::string_view kLabel = "main";

// Runs `fn` on the GTK main thread (at once when called there).
void on_main(std::function<void()> fn) {
  // The function moves to the heap because it may run after the caller has returned; the destroy
  // callback frees it once the source is done.
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        // Removes the source after one run; otherwise the main loop would call the function again
        // and again.
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)), [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// Bytes that are not valid UTF-8 are replaced, since a strict dump would throw on them; a file
// name chosen in a dialog can contain such bytes.
std::string json_text(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The answer of one bridge message; taken on any thread, delivered on the main thread.
std::function<void(Answer)> reply_sender(WebKitScriptMessageReply* reply, JSCContext* context) {
  // The reply and its context must outlive the signal handler, because a command may answer much
  // later. The references taken here are dropped after delivery, so the returned function has to
  // be called exactly once: a second call would release them twice, and no call would leave the
  // page waiting.
  webkit_script_message_reply_ref(reply);
  g_object_ref(context);
  return [reply, context](Answer answer) {
    on_main([reply, context, answer = std::move(answer)] {
      if (answer) {
        // As JSON text, parsed by the relay: the page sees the keys in the order written here.
        JSCValue* value = jsc_value_new_string(context, json_text(*answer).c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
      } else {
        // The error text reaches the page as a failed call, not as a value.
        webkit_script_message_reply_return_error_message(reply, answer.error().c_str());
      }
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  };
}

void open_outside(const char* uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri, nullptr, &error)) {
    log::warn(kTarget, "Cannot open {} in the browser: {}", uri, error ? error->message : "unknown error");
    g_clear_error(&error);
  }
}

// The type goes into the headers as a parsed content type (scripts are checked against it under
// nosniff) and onto the response as well (the view decides from it whether it can show the page).
void set_content_type(SoupMessageHeaders* headers, std::string_view value) {
  // For "text/javascript; charset=utf-8" the semicolon is at 15 and the equals sign at 24, which
  // gives the type "text/javascript", the key "charset" once its leading space is gone, and the
  // value "utf-8". Without a semicolon the whole value is the type and no parameters are set.
  const auto semi = value.find(';');
  const std::string mime(value.substr(0, semi));
  GHashTable* params = nullptr;
  if (semi != std::string_view::npos) {
    const auto eq = value.find('=', semi);
    if (eq != std::string_view::npos) {
      // The table frees its keys and values itself, hence the g_strdup copies below.
      params = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
      std::string key(value.substr(semi + 1, eq - semi - 1));
      key.erase(0, key.find_first_not_of(' '));
      g_hash_table_insert(params, g_strdup(key.c_str()), g_strdup(std::string(value.substr(eq + 1)).c_str()));
    }
  }
  soup_message_headers_set_content_type(headers, mime.c_str(), params);
  if (params) g_hash_table_unref(params);
}

// Answers one request for the app's scheme. A refused address or origin fails the request
// outright, while a path without an asset gets an ordinary 404 response, so the page can tell the
// two apart.
void serve_scheme(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  SoupMessageHeaders* in = webkit_uri_scheme_request_get_http_headers(request);
  // A request without an Origin header is passed to origin_admitted as nullopt, which keeps it
  // distinct from an empty origin.
  const char* origin = in ? soup_message_headers_get_one(in, "Origin") : nullptr;
  if (!uri || !is_app_page(uri) || !origin_admitted(origin ? std::optional<std::string_view>(origin) : std::nullopt)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "Refused");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // Assets are looked up by the unescaped path. A malformed escape such as "%zz" yields null here
  // and ends as a 404.
  char* path = g_uri_unescape_string(webkit_uri_scheme_request_get_path(request), nullptr);
  const tavrin_web::WebAsset* asset = path ? find_asset(path) : nullptr;
  g_free(path);
  // Static because the stream below reads the bytes in place without copying them; a local array
  // would be gone before WebKit reads it.
  static constexpr char kNotFound[] = "Not found";
  GInputStream* stream;
  gint64 length;
  if (asset) {
    // No copy and no free function: the asset's bytes must stay in memory for as long as the
    // stream is read.
    stream = g_memory_input_stream_new_from_data(asset->bytes.data(), static_cast<gssize>(asset->bytes.size()), nullptr);
    length = static_cast<gint64>(asset->bytes.size());
  } else {
    stream = g_memory_input_stream_new_from_data(kNotFound, sizeof kNotFound - 1, nullptr);
    // The array's closing zero byte is not part of the body, so the length is 9.
    length = sizeof kNotFound - 1;
  }
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (asset) {
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    for (const auto& [name, value] : asset_headers(*asset)) {
      if (name == "Content-Type") set_content_type(headers, value);
      else soup_message_headers_replace(headers, name.c_str(), value.c_str());
    }
  } else {
    webkit_uri_scheme_response_set_status(response, 404, nullptr);
    set_content_type(headers, "text/plain; charset=utf-8");
    soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  if (const char* type = soup_message_headers_get_content_type(headers, nullptr)) {
    webkit_uri_scheme_response_set_content_type(response, type);
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// Gives nullopt alike for a value that is no object, a missing key and a member that is not a
// string, so callers need only one check.
std::optional<std::string> text_member(const Json& j, const char* key) {
  auto it = j.is_object() ? j.find(key) : j.end();
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

// The signal handlers get this struct's address as their user data. It lives on the heap behind
// impl_, so the address stays the same. Its fields have no lock: they are used on the GTK main
// thread, and work from other threads has to come through on_main.
struct MainWindow::Impl {
  MainWindow* self = nullptr;
  std::filesystem::path state_file;
  MainWindowHooks hooks;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  // True only while the committed document is an app page; emit drops events otherwise.
  bool page_ready = false;
  bool maximized = false;
  bool fullscreen = false;
  int width = 0, height = 0;  // the size and position while neither maximised nor full screen
  int x = 0, y = 0;
  // Set once the size and position have been noted in the normal state.
  bool placed = false;
  // An owned copy of the latest button press in the view, or null before the first; a window drag
  // needs its button, place and time.
  GdkEvent* last_press = nullptr;

  void run_op(const std::string& name, const Json& args, std::function<void(Answer)> answer);
  void file_dialog(bool save, const Json& options, std::function<void(Answer)> answer);
  void note_geometry();
};

namespace {

// Takes one call from the page, an object with "kind", "name" and optional "args". Each path
// answers the reply or hands it on, and returns TRUE to tell WebKit that the message is dealt
// with.
gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* impl = static_cast<MainWindow::Impl*>(data);
  const char* uri = webkit_web_view_get_uri(impl->view);
  // The address is checked for each message, because the view may have moved to another page since
  // the handler was registered.
  if (!uri || !is_app_page(uri) || !jsc_value_is_string(value)) {
    log::warn(kTarget, "Refused a bridge message from {}", uri ? uri : "no page");
    webkit_script_message_reply_return_error_message(reply, "This page may not call the desktop.");
    return TRUE;
  }
  char* text = jsc_value_to_string(value);
  // Parsing without exceptions gives a discarded value for broken JSON. text_member finds nothing
  // in it, so such a message ends in the "could not read" answer below.
  const Json message = Json::parse(text ? text : "", nullptr, false);
  g_free(text);
  auto answer = reply_sender(reply, jsc_value_get_context(value));
  const auto kind = text_member(message, "kind");
  const auto name = text_member(message, "name");
  if (!kind || !name) {
    answer(std::unexpected(std::string("The desktop could not read this call.")));
    return TRUE;
  }
  Json args = message.is_object() && message.contains("args") ? message["args"] : Json::object();
  if (*kind == "invoke") {
    // The hook gets a copy of the answer function, so this one is still usable when the hook
    // returns false for a name it does not know.
    if (!impl->hooks.invoke(*name, std::move(args), answer)) answer(std::unexpected(unknown_command_text(*name)));
  } else {
    impl->run_op(*name, args, std::move(answer));
  }
  return TRUE;
}

// Decides where links and navigations go. Response decisions are left to WebKit's default
// handling; new windows and navigations are settled here.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string_view target = uri ? uri : "";
  const bool by_user = webkit_navigation_action_is_user_gesture(action);
  // No second window is ever created: an address the user clicked may open in the browser, and the
  // request itself is ignored in either case.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    if (by_user && openable_url(target)) open_outside(uri);
    else log::warn(kTarget, "Refused a new window for {}", target);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  switch (navigation_verdict(target, by_user)) {
    case Navigation::Allow: webkit_policy_decision_use(decision); return TRUE;
    case Navigation::OpenOutside: open_outside(uri); break;
    case Navigation::Refuse: log::warn(kTarget, "Refused to show {}", target); break;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Between the start of a load and its commit no page counts as ready, so an event cannot land in a
// document that is about to be replaced.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* impl = static_cast<MainWindow::Impl*>(data);
  if (event == WEBKIT_LOAD_STARTED) impl->page_ready = false;
  if (event == WEBKIT_LOAD_COMMITTED) {
    const char* uri = webkit_web_view_get_uri(view);
    impl->page_ready = uri && is_app_page(uri);
  }
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
  log::warn(kTarget, "Cannot show {}: {}", uri ? uri : "", error ? error->message : "unknown error");
  // FALSE lets WebKit go on to show its own error page.
  return FALSE;
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  log::error(kTarget, "The page's web process ended ({}); loading the client again",
             reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory");
  webkit_web_view_load_uri(view, std::string(kStartUri).c_str());
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* impl = static_cast<MainWindow::Impl*>(data);
  if (impl->last_press) gdk_event_free(impl->last_press);
  // GTK owns the event only for the length of this handler, so a copy is kept and the previous one
  // freed.
  impl->last_press = gdk_event_copy(reinterpret_cast<GdkEvent*>(event));
  // FALSE passes the press on, so the page still receives its clicks.
  return FALSE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<MainWindow::Impl*>(data)->hooks.exit_requested();
  return TRUE;  // held back: the exit task ends the process
}

gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
  static_cast<MainWindow::Impl*>(data)->note_geometry();
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* impl = static_cast<MainWindow::Impl*>(data);
  impl->maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  impl->fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return FALSE;
}

// A saved place is used only when its middle lies on a monitor of today's display.
bool on_a_monitor(const WindowState& s) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return false;
  // A window of 1200 by 800 saved at 1500,100 has its middle at 2100,500. On a single 1920 by 1080
  // monitor that lies outside, so the saved place is not used.
  const int cx = s.x + s.width / 2, cy = s.y + s.height / 2;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkRectangle r;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &r);
    // The right and bottom edges are excluded, so a point on the border of two adjoining monitors
    // belongs to just one.
    if (cx >= r.x && cx < r.x + r.width && cy >= r.y && cy < r.y + r.height) return true;
  }
  return false;
}

}  // namespace

// Runs on each configure event. Sizes seen while maximised or full screen are reported to the page
// but not remembered, so the saved state keeps the size the window returns to.
void MainWindow::Impl::note_geometry() {
  int w = 0, h = 0;
  gtk_window_get_size(window, &w, &h);
  const bool resized = w != width || h != height;
  if (!maximized && !fullscreen) {
    width = w;
    height = h;
    gtk_window_get_position(window, &x, &y);
    placed = true;
  }
  if (resized) self->emit(kEventResized, json_text(Json{{"width", w}, {"height", h}}));
}

// Carries out one window, dialog or opener operation for the page. The grant is looked up before
// the name is acted on, so adding a branch below is not enough: the permissions must list the
// operation too. Each branch answers once; the dialogs do so only when the user closes them.
void MainWindow::Impl::run_op(const std::string& name, const Json& args, std::function<void(Answer)> answer) {
  const tavrin_web::Permission* grant = granted(name);
  if (!grant) {
    answer(std::unexpected(fmt::format("The window does not allow {}.", name)));
    return;
  }
  if (name == "app:version") return answer(Json(std::string(tavrin_web::app_context().version)));
  if (name == "window:minimize") {
    gtk_window_iconify(window);
    return answer(Json());
  }
  if (name == "window:toggle-maximize") {
    if (gtk_window_is_maximized(window)) gtk_window_unmaximize(window);
    else gtk_window_maximize(window);
    return answer(Json());
  }
  if (name == "window:close") {
    // Answered before the exit is requested, so the page's call is settled before shutdown begins.
    answer(Json());
    hooks.exit_requested();
    return;
  }
  // GTK 3 can be asked whether a window is maximised but not whether it is full screen, so this
  // uses the flag kept by on_window_state.
  if (name == "window:is-fullscreen") return answer(Json(fullscreen));
  if (name == "window:is-maximized") return answer(Json(static_cast<bool>(gtk_window_is_maximized(window))));
  if (name == "window:start-dragging") {
    // A double click's extra event has a type of its own, GDK_2BUTTON_PRESS, and does not start a
    // drag.
    if (!last_press || last_press->type != GDK_BUTTON_PRESS) {
      return answer(std::unexpected(std::string("The window can only be moved while the mouse button is down.")));
    }
    const GdkEventButton& press = last_press->button;
    gtk_window_begin_move_drag(window, static_cast<gint>(press.button), static_cast<gint>(press.x_root),
                               static_cast<gint>(press.y_root), press.time);
    return answer(Json());
  }
  if (name == "dialog:open" || name == "dialog:save") return file_dialog(name == "dialog:save", args, std::move(answer));
  if (name == "opener:open-url") {
    const auto url = text_member(args, "url");
    // The address must pass both the general rule for outside links and the scope attached to this
    // grant.
    if (!url || !openable_url(*url) || !scope_admits(*grant, *url)) {
      return answer(std::unexpected(std::string("Only http and https addresses open outside the window.")));
    }
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url->c_str(), nullptr, &error)) {
      std::string text = fmt::format("Cannot open {}: {}", *url, error ? error->message : "unknown error");
      g_clear_error(&error);
      return answer(std::unexpected(std::move(text)));
    }
    return answer(Json());
  }
  // Reached by an operation that is granted but has no branch above; it gets the same refusal as
  // one without a grant.
  answer(std::unexpected(fmt::format("The window does not allow {}.", name)));
}

// Shows the system's file chooser and returns at once; the answer follows from the response
// handler. Options that are missing or of the wrong shape, such as a title that is no string, are
// passed over and the dialog still opens.
void MainWindow::Impl::file_dialog(bool save, const Json& options, std::function<void(Answer)> answer) {
  const bool directory = !save && options.is_object() && options.value("directory", false) == true;
  const auto title = text_member(options, "title");
  GtkFileChooserAction action =
      save ? GTK_FILE_CHOOSER_ACTION_SAVE : (directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN);
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(title ? title->c_str() : nullptr, window, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (auto filters = options.is_object() ? options.find("filters") : options.end();
      !directory && filters != options.end() && filters->is_array()) {
    for (const Json& f : *filters) {
      const auto label = text_member(f, "name");
      auto ext = f.is_object() ? f.find("extensions") : f.end();
      // A filter needs a name and a list of extensions; one without either is skipped and the
      // others still apply.
      if (!label || ext == f.end() || !ext->is_array()) continue;
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, label->c_str());
      for (const Json& e : *ext) {
        // An extension is given without its dot: "png" becomes the pattern "*.png".
        if (e.is_string()) gtk_file_filter_add_pattern(filter, ("*." + e.get<std::string>()).c_str());
      }
      gtk_file_chooser_add_filter(chooser, filter);
    }
  }
  if (const auto path = text_member(options, "defaultPath"); path && !path->empty()) {
    const std::filesystem::path p(*path);
    std::error_code ec;
    // An existing directory is opened as it is. Otherwise the path is split: when saving,
    // "/srv/out/plan.zip" opens "/srv/out" and suggests "plan.zip", while an open dialog uses the
    // folder alone.
    if (std::filesystem::is_directory(p, ec)) {
      gtk_file_chooser_set_current_folder(chooser, p.c_str());
    } else {
      if (p.has_parent_path()) gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
      if (save) gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
    }
  }
  // The answer has to outlive this call, so it moves to the heap, and the response handler takes
  // ownership of it.
  auto* pending = new std::function<void(Answer)>(std::move(answer));
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                     std::unique_ptr<std::function<void(Answer)>> answer(static_cast<std::function<void(Answer)>*>(data));
                     // Stays null when the user cancels or the choice has no local path, so the
                     // page gets null and not an error.
                     Json chosen;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       if (char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
                         chosen = std::string(file);
                         g_free(file);
                       }
                     }
                     (*answer)(std::move(chosen));
                     // Drops the reference from gtk_file_chooser_native_new; nothing else here
                     // holds the dialog once it has answered.
                     g_object_unref(d);
                   }),
                   pending);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// Works on the default web context, the same one the constructor gives to the view. Marking the
// scheme as secure and CORS-enabled makes WebKit treat its pages as a secure origin and lets
// requests to it take part in CORS.
void register_app_scheme() {
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, kScheme.data(), serve_scheme, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme.data());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme.data());
}

// Builds the window and view without showing them; open() does that. The content manager is
// prepared first because the view accepts it only at construction.
MainWindow::MainWindow(GtkApplication* app, std::filesystem::path state_file, MainWindowHooks hooks)
    : impl_(std::make_unique<Impl>()) {
  Impl& d = *impl_;
  d.self = this;
  d.state_file = std::move(state_file);
  d.hooks = std::move(hooks);
  const tavrin_web::WindowSpec& spec = tavrin_web::app_context().window;

  d.window = GTK_WINDOW(gtk_application_window_new(app));
  gtk_window_set_title(d.window, std::string(spec.title).c_str());
  gtk_window_set_decorated(d.window, spec.decorations);
  GdkGeometry geometry{};
  geometry.min_width = spec.min_width;
  geometry.min_height = spec.min_height;
  gtk_window_set_geometry_hints(d.window, nullptr, &geometry, GDK_HINT_MIN_SIZE);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Both bridge scripts run only in the top frame of pages at this address, so a foreign page gets
  // neither of them.
  static const char* const kAllow[] = {"tavrin://localhost/*", nullptr};
  WebKitUserScript* page = webkit_user_script_new(std::string(kPageScript).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kAllow, nullptr);
  // The relay runs in a script world of its own, the one the message handler is registered for.
  // The page's scripts do not see that handler and must go through the relay.
  WebKitUserScript* relay = webkit_user_script_new_for_world(
      std::string(kRelayScript).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, kAllow, nullptr);
  webkit_user_content_manager_add_script(content, page);
  webkit_user_content_manager_add_script(content, relay);
  webkit_user_script_unref(page);
  webkit_user_script_unref(relay);
  if (const char* extra = std::getenv("TAVRIN_DESKTOP_TEST_SCRIPT")) {
    // Test runs put a script of their own into the page (main world, after the page's own).
    gchar* source = nullptr;
    if (g_file_get_contents(extra, &source, nullptr, nullptr)) {
      WebKitUserScript* s = webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
      webkit_user_content_manager_add_script(content, s);
      webkit_user_script_unref(s);
      g_free(source);
    }
  }
  // Connected before the handler is registered, so no message can arrive without a receiver.
  g_signal_connect(content, "script-message-with-reply-received::tavrin", G_CALLBACK(on_message), &d);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeHandler, kBridgeWorld);

  d.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", webkit_web_context_get_default(),
                                        "user-content-manager", content, nullptr));
  // The view holds its own reference to the manager by now.
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(d.view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Test runs also read the page's console.
  if (std::getenv("TAVRIN_DESKTOP_TEST_SCRIPT")) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);

  g_signal_connect(d.view, "decide-policy", G_CALLBACK(on_decide_policy), &d);
  g_signal_connect(d.view, "load-changed", G_CALLBACK(on_load_changed), &d);
  g_signal_connect(d.view, "button-press-event", G_CALLBACK(on_button_press), &d);
  g_signal_connect(d.view, "load-failed", G_CALLBACK(on_load_failed), &d);
  g_signal_connect(d.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &d);
  g_signal_connect(d.window, "delete-event", G_CALLBACK(on_delete), &d);
  g_signal_connect(d.window, "configure-event", G_CALLBACK(on_configure), &d);
  g_signal_connect(d.window, "window-state-event", G_CALLBACK(on_window_state), &d);
  gtk_container_add(GTK_CONTAINER(d.window), GTK_WIDGET(d.view));
}

MainWindow::~MainWindow() {
  if (impl_->last_press) gdk_event_free(impl_->last_press);
}

GtkWindow* MainWindow::window() const { return impl_->window; }

// Restores the saved size, place and maximised state if that place is still on a monitor, and
// otherwise uses the size from the window's specification. The state is applied before the window
// is shown, so it does not jump on screen.
void MainWindow::open() {
  Impl& d = *impl_;
  const tavrin_web::WindowSpec& spec = tavrin_web::app_context().window;
  const WindowStates saved = read_window_states(d.state_file);
  auto it = saved.find(kLabel);
  if (it != saved.end() && on_a_monitor(it->second)) {
    const WindowState& s = it->second;
    // A saved size below today's minimum is raised to it.
    gtk_window_set_default_size(d.window, std::max(s.width, spec.min_width), std::max(s.height, spec.min_height));
    gtk_window_move(d.window, s.x, s.y);
    if (s.maximized) gtk_window_maximize(d.window);
  } else {
    gtk_window_set_default_size(d.window, spec.width, spec.height);
    if (spec.centred) gtk_window_set_position(d.window, GTK_WIN_POS_CENTER);
  }
  gtk_widget_show_all(GTK_WIDGET(d.window));
  std::string start(kStartUri);
  // The start address already stands for index.html; another page is appended to it.
  if (spec.page != "index.html") start += spec.page;
  webkit_web_view_load_uri(d.view, start.c_str());
}

// Brings the window back when it is minimised or hidden, then raises it.
void MainWindow::present() {
  GtkWindow* w = impl_->window;
  gtk_window_deiconify(w);
  gtk_widget_show(GTK_WIDGET(w));
  gtk_window_present(w);
}

void MainWindow::save_state() {
  Impl& d = *impl_;
  if (!d.placed) d.note_geometry();
  // The file is read again before writing, so entries under other labels are kept.
  WindowStates states = read_window_states(d.state_file);
  states[std::string(kLabel)] = WindowState{d.width, d.height, d.x, d.y, static_cast<bool>(gtk_window_is_maximized(d.window))};
  if (auto written = write_window_states(d.state_file, states); !written) {
    log::warn(kTarget, "Cannot save the window state: {}", written.error());
  }
}

// May be called from any thread. `payload_json` goes into the message unquoted and must be valid
// JSON text: {"width":800} becomes {"event":"...","payload":{"width":800}}.
void MainWindow::emit(std::string_view event, std::string payload_json) {
  std::string message = fmt::format("{{\"event\":{},\"payload\":{}}}", json_text(Json(std::string(event))), payload_json);
  // Captures a plain pointer to the Impl, so the window must outlive whatever is still queued for
  // the main thread.
  on_main([d = impl_.get(), message = std::move(message)] {
    // Checked on the main thread, where the load handler sets the flag. Events are dropped and not
    // queued, so a page has to ask for the current state after it loads.
    if (!d->page_ready) return;
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    // The text is passed as an argument named "message" and not pasted into the script source, so
    // it needs no escaping for JavaScript.
    g_variant_dict_insert(&args, "message", "s", message.c_str());
    webkit_web_view_call_async_javascript_function(d->view, kEmitFunction.data(), static_cast<gssize>(kEmitFunction.size()),
                                                   g_variant_dict_end(&args), kBridgeWorld, nullptr, nullptr, nullptr,
                                                   nullptr);
  });
}

void MainWindow::set_title(std::string title) {
  on_main([w = impl_->window, title = std::move(title)] { gtk_window_set_title(w, title.c_str()); });
}

}  // namespace tavrin_host::desktop
