// The baseline of the start-up benchmarks: the least a WebKitGTK program does to show a page of app files.
// One GTK window with the shell's menu bar and one webview, and an "app" scheme (secure, CORS-enabled, as
// the shell registers its own) that serves the files of a folder, read into memory before the window
// opens. With ANSWERS, a file of "command<TAB>answer" lines, the page also gets the least bridge that
// lets its script run as in the shell: window.__TAMRIK_INTERNALS__.invoke posts a call string to a script
// message handler with reply, which answers each command's text at once, from bytes.
// Usage: bare-window DIR WIDTH HEIGHT [ANSWERS]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>

namespace {

using Files = std::map<std::string, std::string>;  // "/path" -> bytes
using Answers = std::map<std::string, std::string>;  // command -> JSON text

// Posts "PAYLOAD\0CMD", the shell's call string without its token, so that the handler reads the name as
// bytes, as the shell does. The page reaches it by the page API's name too (window.__TAMRIK__.core.invoke,
// as the demo calls): without it the page's script stops at its first line and makes no call at all.
constexpr const char* kBridgeScript = R"JS(if (window === window.top) {
  const handler = window.webkit.messageHandlers.bare;
  const invoke = (cmd, args) =>
    handler.postMessage(JSON.stringify(args === undefined ? {} : args) + '\0' + cmd).then(JSON.parse);
  window.__TAMRIK_INTERNALS__ = Object.freeze({ invoke });
  window.__TAMRIK__ = Object.freeze({ core: Object.freeze({ invoke }) });
})JS";

Answers read_answers(const char* path) {
    Answers answers;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        const auto tab = line.find('\t');
        if (tab != std::string::npos) answers.emplace(line.substr(0, tab), line.substr(tab + 1));
    }
    return answers;
}

// Answers from bytes: a one-byte script string, not widened to UTF-16 as a NUL-ended one is.
gboolean answer(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
    const auto& answers = *static_cast<const Answers*>(data);
    GBytes* call = jsc_value_to_string_as_bytes(message);
    gsize size = 0;
    const auto* text = static_cast<const char*>(g_bytes_get_data(call, &size));
    const std::string_view whole(text ? text : "", size);
    const auto nul = whole.find('\0');
    const auto hit = nul == std::string_view::npos ? answers.end() : answers.find(std::string(whole.substr(nul + 1)));
    static const std::string null_answer = "null";
    const std::string& answer = hit == answers.end() ? null_answer : hit->second;
    GBytes* bytes = g_bytes_new_static(answer.data(), answer.size());
    JSCValue* value = jsc_value_new_string_from_bytes(jsc_value_get_context(message), bytes);
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    g_bytes_unref(bytes);
    g_bytes_unref(call);
    return TRUE;
}

GtkWidget* menu_of(GtkWidget* bar, const char* label, std::initializer_list<const char*> items) {
    GtkWidget* menu = gtk_menu_new();
    for (const char* item : items)
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item ? gtk_menu_item_new_with_mnemonic(item) : gtk_separator_menu_item_new());
    GtkWidget* top = gtk_menu_item_new_with_mnemonic(label);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
    return menu;
}

// The same menus as the shell's window.
GtkWidget* menu_bar() {
    GtkWidget* bar = gtk_menu_bar_new();
    menu_of(bar, "File", {"Exit"});
    menu_of(bar, "Edit", {"Cu_t", "_Copy", "_Paste", nullptr, "Select _All"});
    menu_of(bar, "View", {"Reload"});
    menu_of(bar, "Settings", {"Gemini API Configuration", "Pexels API Configuration", "Email SMTP Configuration"});
    menu_of(bar, "Help", {"About"});
    return bar;
}

Files read_folder(const std::filesystem::path& root) {
    Files files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        files.emplace("/" + entry.path().lexically_relative(root).generic_string(),
                      std::string(std::istreambuf_iterator<char>(in), {}));
    }
    return files;
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
    const auto& files = *static_cast<const Files*>(data);
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path.back() == '/') path += "index.html";
    const auto hit = files.find(path);
    if (hit == files.end()) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const std::string& body = hit->second;
    // The bytes live as long as the program; the stream reads them in place.
    GInputStream* stream = g_memory_input_stream_new_from_data(body.data(), static_cast<gssize>(body.size()), nullptr);
    gchar* type = g_content_type_guess(path.c_str(), reinterpret_cast<const guchar*>(body.data()), body.size(), nullptr);
    gchar* mime = g_content_type_get_mime_type(type);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
    webkit_uri_scheme_response_set_content_type(response, mime ? mime : "application/octet-stream");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_free(mime);
    g_free(type);
    g_object_unref(stream);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: %s DIR WIDTH HEIGHT [ANSWERS]\n", argv[0]);
        return 2;
    }
    const Files files = read_folder(argv[1]);
    const Answers answers = argc == 5 ? read_answers(argv[4]) : Answers();
    gtk_init(&argc, &argv);

    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, "app", serve, const_cast<Files*>(&files), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "app");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), std::atoi(argv[2]), std::atoi(argv[3]));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    if (argc == 5) {
        WebKitUserScript* script = webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
        webkit_user_content_manager_register_script_message_handler_with_reply(content, "bare", nullptr);
        g_signal_connect(content, "script-message-with-reply-received::bare", G_CALLBACK(answer),
                         const_cast<Answers*>(&answers));
    }
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                              content, nullptr));
    g_object_unref(content);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(box), menu_bar(), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), view, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window), box);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "app://localhost/index.html");
    gtk_main();
    return 0;
}
