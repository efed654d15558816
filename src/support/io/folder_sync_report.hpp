// Where the file-system layer reports a folder it could not flush after a rename into it (see
// fs::sync_folder_after_rename). The support layer has no logger of its own: the process logger puts its
// report here when it starts; until then such a failure goes unreported.
#pragma once

#include <string_view>

namespace tamrik::fs {

using FolderSyncReport = void (*)(std::string_view text);
void set_folder_sync_report(FolderSyncReport report);
void report_folder_sync_failure(std::string_view text);

}  // namespace tamrik::fs
