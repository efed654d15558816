// The shell's command table: one line a command, grouped by the subsystem that owns it. A command marked
// in_place() answers from memory and never blocks: its calls are answered on the main thread as they
// arrive; every other command's work runs on a worker.
#include "core/dispatcher.hpp"
#include "database/database_create_table.hpp"
#include "database/database_insert.hpp"
#include "database/database_query.hpp"
#include "database/database_query_built.hpp"
#include "database/database_row_change.hpp"
#include "database/database_schema_change.hpp"
#include "database/database_service.hpp"
#include "database/json_query.hpp"
#include "database/sqlite_transactions.hpp"
#include "desktop/clipboard_service.hpp"
#include "desktop/dialog_service.hpp"
#include "desktop/global_shortcut_service.hpp"
#include "desktop/html_to_pdf_service.hpp"
#include "desktop/notification_service.hpp"
#include "desktop/print_service.hpp"
#include "desktop/system_service.hpp"
#include "desktop/system_service_choosers.hpp"
#include "desktop/system_service_open.hpp"
#include "desktop/webview_service.hpp"
#include "desktop/window_service.hpp"
#include "documents/images/image_service.hpp"
#include "documents/spreadsheets/spreadsheet_service.hpp"
#include "documents/word/html_to_word_service.hpp"
#include "files/compression_service.hpp"
#include "files/file_service.hpp"
#include "files/folder_statistics.hpp"
#include "files/log_service.hpp"
#include "processes/command_service.hpp"
#include "processes/network_service.hpp"
#include "processes/system_info_service.hpp"
#include "secrets/keyring_service.hpp"
#include "secrets/keyring_service_settings.hpp"
#include "web/email_service.hpp"
#include "web/gemini_generation.hpp"
#include "web/gemini_media.hpp"
#include "web/gemini_service.hpp"
#include "web/http_service.hpp"
#include "web/stock_image_service.hpp"

namespace tamrik {

// The table is built the first time this is called and kept for the rest of the program. C++ makes
// concurrent first callers wait until it is complete, and later calls return the same object. Each
// entry pairs a literal name with a handler, and the name is not derived from the function:
// "stock_search_images" runs search_stock_images. Renaming a handler therefore leaves callers
// alone, while changing the string or an argument name such as "basePath" changes what they must
// send.
const CommandTable& command_table() {
    // In each command() the handler comes last, and the items before it describe its parameters in
    // order. That is why print_html lists the application before the window and browser_open the
    // reverse. Commands that work on the same things name the same state: the four transaction
    // commands share SqliteTransactions, and the three shell commands that spawn, feed and kill
    // share SpawnedChildren. Dialogs and pickers take answer_later() and are not in_place(). All
    // three log commands pass the same store_calls to in_turn(), although log_write is the one not
    // marked in_place().
    static const CommandTable table = {
        // ---- Files and logs ----
        {"file_read", command(arg<std::string>("path"), file_service::file_read)},
        {"file_write", command(arg<std::string>("path"), arg<std::string>("content"), opt<std::string>("encoding"),
                               file_service::file_write)},
        {"file_list", command(opt<std::string>("directory"), file_service::file_list)},
        {"file_find", command(arg<std::string>("directory"), opt<std::vector<std::string>>("extensions"),
                              file_service::file_find)},
        {"get_current_dir", command(file_service::get_current_dir).in_place()},
        {"file_create_dir", command(arg<std::string>("path"), file_service::file_create_dir)},
        {"file_delete", command(arg<std::string>("path"), file_service::file_delete)},
        {"file_copy", command(arg<std::string>("source"), arg<std::string>("destination"), file_service::file_copy)},
        {"file_move", command(arg<std::string>("source"), arg<std::string>("destination"), file_service::file_move)},
        {"analyze_folder_statistics", command(arg<std::string>("basePath"), file_service::analyze_folder_statistics)},
        {"log_write", command(arg<std::string>("level"), arg<std::string>("message"), opt<std::string>("module"),
                              log_service::log_write)
                          .in_turn(log_service::store_calls)},
        {"log_read", command(opt<std::uint64_t>("limit"), log_service::log_read).in_place().in_turn(log_service::store_calls)},
        {"log_clear", command(log_service::log_clear).in_place().in_turn(log_service::store_calls)},
        {"file_compress", command(arg<compression_service::CompressRequest>("request"), compression_service::file_compress)},
        {"file_decompress", command(arg<compression_service::DecompressRequest>("request"), compression_service::file_decompress)},

        // ---- Database ----
        {"sqlite_run", command(arg<database_service::SqliteStatementRequest>("request"), database_service::sqlite_run)},
        {"sqlite_all", command(arg<database_service::SqliteStatementRequest>("request"), database_service::sqlite_all)},
        {"sqlite_transaction_begin", command(state<SqliteTransactions>(), arg<std::string>("databasePath"),
                                             database_service::sqlite_transaction_begin)},
        {"sqlite_transaction_run", command(state<SqliteTransactions>(), arg<std::uint64_t>("transaction"),
                                           arg<std::string>("query"), opt<std::vector<Json>>("params"),
                                           database_service::sqlite_transaction_run)},
        {"sqlite_transaction_all", command(state<SqliteTransactions>(), arg<std::uint64_t>("transaction"),
                                           arg<std::string>("query"), opt<std::vector<Json>>("params"),
                                           database_service::sqlite_transaction_all)},
        {"sqlite_transaction_end", command(state<SqliteTransactions>(), arg<std::uint64_t>("transaction"),
                                           arg<bool>("commit"), database_service::sqlite_transaction_end)},
        {"sqlite_query", command(arg<database_service::SqliteQueryRequest>("request"), database_service::sqlite_query)},
        {"sqlite_select", command(arg<database_service::SqliteSelectRequest>("request"), database_service::sqlite_select)},
        {"sqlite_list_tables", command(arg<std::string>("databasePath"), database_service::sqlite_list_tables)},
        {"sqlite_table_exists", command(arg<database_service::SqliteTableExistsRequest>("request"),
                                        database_service::sqlite_table_exists)},
        {"sqlite_get_table_info", command(arg<database_service::SqliteTableInfoRequest>("request"),
                                          database_service::sqlite_get_table_info)},
        {"sqlite_update", command(arg<database_service::SqliteUpdateRequest>("request"), database_service::sqlite_update)},
        {"sqlite_delete", command(arg<database_service::SqliteDeleteRequest>("request"), database_service::sqlite_delete)},
        {"sqlite_truncate_table", command(arg<database_service::SqliteTruncateTableRequest>("request"),
                                          database_service::sqlite_truncate_table)},
        {"sqlite_drop_table", command(arg<database_service::SqliteDropTableRequest>("request"),
                                      database_service::sqlite_drop_table)},
        {"sqlite_rename_table", command(arg<database_service::SqliteRenameTableRequest>("request"),
                                        database_service::sqlite_rename_table)},
        {"sqlite_add_column", command(arg<database_service::SqliteAddColumnRequest>("request"),
                                      database_service::sqlite_add_column)},
        {"sqlite_drop_column", command(arg<database_service::SqliteDropColumnRequest>("request"),
                                       database_service::sqlite_drop_column)},
        {"sqlite_create_index", command(arg<database_service::SqliteCreateIndexRequest>("request"),
                                        database_service::sqlite_create_index)},
        {"sqlite_drop_index", command(arg<database_service::SqliteDropIndexRequest>("request"),
                                      database_service::sqlite_drop_index)},
        {"sqlite_create_table", command(arg<database_service::SqliteCreateTableRequest>("request"),
                                        database_service::sqlite_create_table)},
        {"sqlite_insert", command(arg<database_service::SqliteInsertRequest>("request"), database_service::sqlite_insert)},
        {"json_query", command(arg<database_service::JsonQueryRequest>("request"), database_service::json_query)},

        // ---- Processes, system and network ----
        {"run_command", command(state<command_service::RunChildren>(), arg<command_service::CommandRequest>("request"),
                                command_service::run_command)},
        {"run_commands_batch", command(state<command_service::RunChildren>(),
                                       arg<command_service::BatchCommandRequest>("request"),
                                       command_service::run_commands_batch)},
        {"shell_spawn", command(state<command_service::SpawnedChildren>(), arg<std::string>("program"),
                                arg<std::vector<std::string>>("args"), arg<command_service::SpawnOptions>("options"),
                                channel("onEvent"), command_service::shell_spawn)},
        {"shell_stdin_write", command(state<command_service::SpawnedChildren>(), arg<std::uint32_t>("pid"),
                                      arg<command_service::StdinData>("buffer"), command_service::shell_stdin_write)},
        {"shell_kill", command(state<command_service::SpawnedChildren>(), arg<std::uint32_t>("pid"),
                               command_service::shell_kill)},
        {"system_info", command(system_info_service::system_info)},
        {"disk_info", command(system_info_service::disk_info)},
        {"env_vars", command(arg<system_info_service::EnvVarsRequest>("request"), system_info_service::env_vars)},
        {"process_list", command(arg<system_info_service::ProcessListRequest>("request"),
                                 system_info_service::process_list)},
        {"process_kill", command(arg<std::uint32_t>("pid"), system_info_service::process_kill)},
        {"dns_lookup_host", command(arg<std::string>("host"), network_service::dns_lookup_host)},
        {"dns_lookup_addr", command(arg<std::string>("address"), network_service::dns_lookup_addr)},
        {"tcp_connect", command(arg<std::string>("host"), arg<std::uint16_t>("port"), arg<std::uint64_t>("timeout"),
                                network_service::tcp_connect)},
        {"ping", command(arg<std::string>("host"), opt<std::uint64_t>("timeout"), network_service::ping)},
        {"network_info", command(network_service::network_info)},

        // ---- Secret storage ----
        {"keyring_get_gemini_key", command(keyring_service::keyring_get_gemini_key)},
        {"keyring_set_gemini_key", command(arg<keyring_service::KeyringSetRequest>("request"), keyring_service::keyring_set_gemini_key)},
        {"keyring_delete_gemini_key", command(keyring_service::keyring_delete_gemini_key)},
        {"keyring_has_gemini_key", command(keyring_service::keyring_has_gemini_key)},
        {"keyring_get_pexels_key", command(keyring_service::keyring_get_pexels_key)},
        {"keyring_set_pexels_key", command(arg<keyring_service::KeyringSetRequest>("request"), keyring_service::keyring_set_pexels_key)},
        {"keyring_delete_pexels_key", command(keyring_service::keyring_delete_pexels_key)},
        {"keyring_has_pexels_key", command(keyring_service::keyring_has_pexels_key)},
        {"keyring_get_gemini_text_model", command(keyring_service::keyring_get_gemini_text_model)},
        {"keyring_set_gemini_text_model", command(arg<keyring_service::ModelSetRequest>("request"),
                                                  keyring_service::keyring_set_gemini_text_model)},
        {"keyring_get_gemini_image_model", command(keyring_service::keyring_get_gemini_image_model)},
        {"keyring_set_gemini_image_model", command(arg<keyring_service::ModelSetRequest>("request"),
                                                   keyring_service::keyring_set_gemini_image_model)},
        {"secure_storage_set", command(arg<keyring_service::SecureStorageSetRequest>("request"), keyring_service::secure_storage_set)},
        {"secure_storage_get", command(arg<keyring_service::SecureStorageGetRequest>("request"), keyring_service::secure_storage_get)},
        {"secure_storage_delete", command(arg<keyring_service::SecureStorageGetRequest>("request"),
                                          keyring_service::secure_storage_delete)},
        {"keyring_get_smtp_config", command(keyring_service::keyring_get_smtp_config)},
        {"keyring_set_smtp_config", command(arg<keyring_service::SmtpConfigSetRequest>("request"),
                                            keyring_service::keyring_set_smtp_config)},
        {"keyring_delete_smtp_config", command(keyring_service::keyring_delete_smtp_config)},
        {"keyring_has_smtp_config", command(keyring_service::keyring_has_smtp_config)},

        // ---- Web services ----
        {"http_request", command(arg<http_service::HttpRequest>("request"), http_service::http_request)},
        {"http_download_file", command(arg<std::string>("url"), arg<std::string>("localPath"),
                                       http_service::http_download_file)},
        {"gemini_generate", command(arg<gemini_service::GeminiRequest>("request"), gemini_service::gemini_generate)},
        {"gemini_analyze_image", command(arg<gemini_service::GeminiImageRequest>("request"),
                                         gemini_service::gemini_analyze_image)},
        {"gemini_transcribe_audio", command(arg<gemini_service::GeminiTranscribeRequest>("request"),
                                            gemini_service::gemini_transcribe_audio)},
        {"gemini_generate_image", command(arg<gemini_service::GeminiGenerateImageRequest>("request"),
                                          gemini_service::gemini_generate_image)},
        {"gemini_validate_key", command(arg<gemini_service::GeminiValidateKeyRequest>("request"),
                                        gemini_service::gemini_validate_key)},
        {"stock_search_images", command(arg<stock_image_service::StockImageRequest>("request"),
                                        stock_image_service::search_stock_images)},
        {"email_send", command(arg<email_service::EmailSendRequest>("request"), email_service::email_send)},
        {"email_test_connection", command(email_service::email_test_connection)},

        // ---- Documents and images ----
        {"html_to_word", command(application_handle(), arg<html_to_word_service::HtmlToWordRequest>("request"),
                                 html_to_word_service::html_to_word)},
        {"file_export", command(arg<spreadsheet_service::ExportRequest>("request"), spreadsheet_service::file_export)},
        {"file_import", command(arg<spreadsheet_service::ImportRequest>("request"), spreadsheet_service::file_import)},
        {"image_info", command(arg<image_service::ImageInfoRequest>("request"), image_service::image_info)},
        {"image_convert", command(arg<image_service::ConvertRequest>("request"), image_service::image_convert)},
        {"image_resize", command(arg<image_service::ResizeRequest>("request"), image_service::image_resize)},

        // ---- Desktop integration ----
        {"print_html", command(application_handle(), calling_window(), arg<print_service::PrintHtmlRequest>("request"),
                               print_service::print_html)},
        {"printer_list", command(print_service::printer_list)},
        {"html_to_pdf", command(application_handle(), arg<html_to_pdf_service::HtmlToPdfRequest>("request"),
                                html_to_pdf_service::html_to_pdf)},
        {"app_dir", command(system_service::app_dir).in_place()},
        {"app_info", command(system_service::app_info).in_place()},
        {"window_minimize", command(calling_window(), window_service::window_minimize).in_place()},
        {"window_maximize", command(calling_window(), window_service::window_maximize).in_place()},
        {"window_restore", command(calling_window(), window_service::window_restore).in_place()},
        {"window_set_always_on_top", command(calling_window(), arg<bool>("enabled"),
                                             window_service::window_set_always_on_top).in_place()},
        {"window_set_title", command(calling_window(), arg<std::string>("title"),
                                     window_service::window_set_title).in_place()},
        {"app_exit", command(application_handle(), window_service::app_exit).in_place()},
        {"show_message_dialog", command(application_handle(), answer_later(), arg<std::string>("title"),
                                        arg<std::string>("message"), opt<std::string>("kind"),
                                        dialog_service::show_message_dialog)},
        {"show_confirm_dialog", command(application_handle(), answer_later(), arg<std::string>("title"),
                                        arg<std::string>("message"), dialog_service::show_confirm_dialog)},
        {"pick_folder", command(application_handle(), answer_later(), system_service::pick_folder)},
        {"open", command(application_handle(), answer_later(), opt<Json>("options"), system_service::open)},
        {"save", command(application_handle(), answer_later(), opt<std::string>("defaultPath"),
                         opt<std::vector<system_service::SaveDialogFilter>>("filters"), system_service::save)},
        {"clipboard_read_text", command(application_handle(), clipboard_service::clipboard_read_text)},
        {"clipboard_write_text", command(application_handle(), arg<std::string>("text"),
                                         clipboard_service::clipboard_write_text)},
        {"notification_send", command(application_handle(), arg<std::string>("title"), opt<std::string>("body"),
                                      notification_service::notification_send)},
        {"shell_open", command(application_handle(), arg<std::string>("target"), system_service::shell_open)},
        {"global_shortcut_register", command(application_handle(), arg<std::string>("shortcut"),
                                             global_shortcut_service::global_shortcut_register)},
        {"global_shortcut_unregister", command(application_handle(), arg<std::string>("shortcut"),
                                               global_shortcut_service::global_shortcut_unregister)},
        {"global_shortcut_unregister_all", command(application_handle(),
                                                   global_shortcut_service::global_shortcut_unregister_all)},
        {"browser_open", command(calling_window(), application_handle(), arg<std::string>("url"), arg<double>("x"),
                                 arg<double>("y"), arg<double>("width"), arg<double>("height"),
                                 webview_service::browser_open)},
        {"browser_navigate", command(application_handle(), arg<std::string>("url"),
                                     webview_service::browser_navigate).in_place()},
        {"browser_set_bounds", command(application_handle(), arg<double>("x"), arg<double>("y"), arg<double>("width"),
                                       arg<double>("height"), webview_service::browser_set_bounds).in_place()},
        {"browser_set_visible", command(application_handle(), arg<bool>("visible"),
                                        webview_service::browser_set_visible).in_place()},
        {"browser_back", command(application_handle(), webview_service::browser_back).in_place()},
        {"browser_forward", command(application_handle(), webview_service::browser_forward).in_place()},
        {"browser_reload", command(application_handle(), webview_service::browser_reload).in_place()},
        {"browser_current_url", command(application_handle(), webview_service::browser_current_url).in_place()},
        {"browser_close", command(calling_window(), application_handle(), webview_service::browser_close)},
    };
    // The caller gets a reference to the static object, not to a local, so it may be kept after
    // the call. The table is const, so commands cannot be added or replaced through it at run
    // time.
    return table;
}

}  // namespace tamrik
