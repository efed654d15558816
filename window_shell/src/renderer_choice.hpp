// Whether WebKit draws through DMA-BUF buffers. That renderer needs a GPU render node; where none can be
// opened (virtual machines, CI, remote sessions) it only costs: the web process grows by tens of
// megabytes and the first page comes later, and the pages end up drawn in software all the same.
#pragma once

#include <string>

namespace window_shell {

inline constexpr const char* kRenderNodeFolder = "/dev/dri";
// WebKit's own switch: set (to anything but "0") before the first web context, it leaves DMA-BUF out.
inline constexpr const char* kDisableDmabufVariable = "WEBKIT_DISABLE_DMABUF_RENDERER";

// True when a render node of the folder ("renderD" and its number) opens for reading and writing.
bool render_node_opens(const std::string& folder);

// Switches the DMA-BUF renderer off when no render node of the folder opens. A value the environment
// already gives the switch is kept, so a user can force either way. Call before the first web context.
void choose_webkit_renderer(const std::string& folder = kRenderNodeFolder);

}  // namespace window_shell
