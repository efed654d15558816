// The baseline of the start-up benchmarks: the least a WebKitGTK program does to show a page of app files.
// One GTK window with one webview, and an "app" scheme (secure, CORS-enabled, as the shell registers
// its own) that serves the files of a folder, read into memory before the window opens.
// Usage: bare-window DIR WIDTH HEIGHT
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace {

using Files = std::map<std::string, std::string>;  // "/path" -> bytes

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
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s DIR WIDTH HEIGHT\n", argv[0]);
        return 2;
    }
    const Files files = read_folder(argv[1]);
    gtk_init(&argc, &argv);

    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, "app", serve, const_cast<Files*>(&files), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "app");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), std::atoi(argv[2]), std::atoi(argv[3]));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    GtkWidget* view = webkit_web_view_new_with_context(context);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "app://localhost/index.html");
    gtk_main();
    return 0;
}
