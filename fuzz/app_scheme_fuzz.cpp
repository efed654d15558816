// The app scheme's path handling: any request path answers an asset of the bundle, the page or a 404,
// and an asset is served only under its own key.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/app_scheme.hpp"
#include "fuzz_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tamrik;
    static const overlay_loader::BundleState state = [] {
        overlay_loader::AppBundle bundle;
        bundle.assets = {{"index.html", "<p>index</p>"}, {"app.js", "js"}, {"sub/index.html", "sub"}, {"a b.css", "css"}};
        return overlay_loader::BundleState(std::move(bundle));
    }();
    const std::string path(reinterpret_cast<const char*>(data), size);
    window_shell::UriRequest request{"app://localhost" + path, path, "GET", "main"};
    const auto response = app_scheme::serve_app_asset(request, state);
    if (response.status != 200 && response.status != 404) fuzz::finding();
    return 0;
}
