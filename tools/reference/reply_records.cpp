/*
 * Gives the schemas of records found in replies, taken from the C++ types through schema<T>(). Two
 * types get their description here; these specializations must stand above reply_records(), since
 * C++ demands that one be declared before the use that would instantiate the general template.
 * main feeds the list to Records::collect, which also finds the records nested in these.
 */
#include "reply_records.hpp"

#include "database/database_insert.hpp"
#include "database/database_row_change.hpp"
#include "database/database_service.hpp"
#include "desktop/print_service.hpp"
#include "documents/images/image_service.hpp"
#include "files/compression_service.hpp"
#include "files/file_service.hpp"
#include "files/folder_statistics.hpp"
#include "files/log_service.hpp"
#include "processes/command_service.hpp"
#include "processes/network_service_info.hpp"
#include "processes/network_service_ping.hpp"
#include "processes/system_info_service.hpp"
#include "secrets/keyring_service_settings.hpp"
#include "support/json/record_schema.hpp"
#include "support/json/utc_time_record.hpp"
#include "web/email_service.hpp"
#include "web/gemini_generation.hpp"
#include "web/http_service.hpp"
#include "web/stock_image_service.hpp"

// The two reply types with an encoder of their own, as the page reads them. Only replies hold them, and
// only this tool describes replies.
template <>
struct tamrik::record::Schema<tamrik::UtcTime> {
    // UtcTime is described as plain text, so the docs show no record for it.
    static Json describe() { return schema<std::string>(); }
};
template <>
struct tamrik::record::Schema<tamrik::network_service::InterfaceAddress> {
    // Built in the form that collect and the writers read: a record has kind, name and fields, and
    // each field has name, type and required. The list does not follow the C++ struct by itself,
    // so a change in the encoded members has to be repeated here.
    static Json describe() {
        auto field = [](const char* name, Json type, bool required) {
            return Json{{"name", name}, {"type", std::move(type)}, {"required", required}};
        };
        return Json{{"kind", "record"},
                    {"name", "InterfaceAddress"},
                    {"fields", Json::array({field("address", schema<std::string>(), true),
                                            field("netmask", schema<std::string>(), true),
                                            field("family", schema<std::string>(), true),
                                            field("cidr", schema<std::string>(), true),
                                            field("scopeid", schema<std::uint32_t>(), false)})}};
    }
};

namespace tamrik::reference {

// The order here sets the order of the records in both docs, apart from those that arguments or
// earlier entries have already brought in. The notes name reply types as free text, so a record
// named there gets an interface from the tool only if this list or an argument reaches it.
std::vector<Json> reply_records() {
    using record::schema;
    return {
        schema<file_service::FileInfo>(),
        schema<file_service::FolderStats>(),
        schema<log_service::LogEntry>(),
        schema<compression_service::CompressResult>(),
        schema<database_service::StatementRunResult>(),
        schema<database_service::InsertResult>(),
        schema<database_service::AffectedRowsResult>(),
        schema<command_service::CommandOutput>(),
        schema<command_service::BatchCommandResult>(),
        schema<system_info_service::SystemInfo>(),
        schema<system_info_service::DiskEntry>(),
        schema<system_info_service::ProcessEntry>(),
        schema<network_service::PingReply>(),
        schema<network_service::NetworkInfo>(),
        schema<keyring_service::SmtpConfigResponse>(),
        schema<http_service::HttpResponseData>(),
        schema<gemini_service::GeminiResult>(),
        schema<stock_image_service::StockSearchResult>(),
        schema<email_service::EmailResult>(),
        schema<image_service::ImageInfo>(),
        schema<print_service::PrinterInfo>(),
    };
}

}  // namespace tamrik::reference
