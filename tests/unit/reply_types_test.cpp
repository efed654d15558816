// The reference against the shell itself: every command that runs without a display is called for real,
// through the dispatcher, once to succeed and, where its work can fail, once to fail. TypeScript's compiler
// then checks each envelope, and each channel message, against docs/tamrik.d.ts (Envelope of the
// command's declared data, MessageOf its channel), and each failure is held to docs/commands.notes: a
// rejection only where the reference says the work rejects, and an error text among those listed for the
// command when it lists any. A command the table gains must be called here or named as needing a display.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "files/log_service.hpp"
#include "reference_notes.hpp"
#include "support/lpstat_stand_in.hpp"
#include "support/port_server.hpp"
#include "support/reply.hpp"
#include "support/run_program.hpp"
#include "support/scratch_folder.hpp"
#include "support/smtp_fixture.hpp"
#include "support/stand_in_server.hpp"
#include "web/service_origin.hpp"

namespace tamrik {
namespace {

using namespace testing;

// The commands that need a window, a webview or the desktop's services: the end-to-end suites call them
// in the real shell under Xvfb.
const std::map<std::string, std::string> kNeedsDisplay = {
    {"print_html", "opens the print dialog of a window"},
    {"html_to_pdf", "renders in a hidden document window of WebKit"},
    {"window_minimize", "acts on the calling window"},
    {"window_maximize", "acts on the calling window"},
    {"window_restore", "acts on the calling window"},
    {"window_set_always_on_top", "acts on the calling window"},
    {"window_set_title", "acts on the calling window"},
    {"app_exit", "ends the shell's main loop"},
    {"show_message_dialog", "shows a dialog over the calling window"},
    {"show_confirm_dialog", "shows a dialog over the calling window"},
    {"pick_folder", "shows a chooser over the calling window"},
    {"open", "shows a chooser over the calling window"},
    {"save", "shows a chooser over the calling window"},
    {"clipboard_read_text", "reads the display's clipboard"},
    {"clipboard_write_text", "writes the display's clipboard"},
    {"notification_send", "talks to the desktop's notification service"},
    {"shell_open", "starts the desktop's handler of a URL"},
    {"global_shortcut_register", "grabs a key on the X display"},
    {"global_shortcut_unregister", "releases a key grab on the X display"},
    {"global_shortcut_unregister_all", "releases key grabs on the X display"},
    {"browser_open", "opens a webview in the calling window"},
    {"browser_navigate", "drives the secondary browser's webview"},
    {"browser_set_bounds", "drives the secondary browser's webview"},
    {"browser_set_visible", "drives the secondary browser's webview"},
    {"browser_back", "drives the secondary browser's webview"},
    {"browser_forward", "drives the secondary browser's webview"},
    {"browser_reload", "drives the secondary browser's webview"},
    {"browser_current_url", "drives the secondary browser's webview"},
    {"browser_close", "drives the secondary browser's webview"},
};

// Fails covers both a rejection and an envelope with success: false. Which of the two is right for
// a command is decided later from its notes.
enum class Outcome { Succeeds, Fails };

// One call. In `args`, {dir} is the scratch folder, {web} the stand-in web server's origin, {closed} an
// origin where nothing listens, {smtp} the SMTP server's port, {tx} and {pid} the data of the last
// sqlite_transaction_begin and shell_spawn, {own} this process's id. `routes` are set on the stand-in
// before the call.
struct Case {
    std::string command;
    // JSON text with placeholders still in it, so it need not parse until they are filled in. An
    // unquoted one becomes a number: "port":{web_port} turns into "port":8080.
    std::string args;
    Outcome outcome = Outcome::Succeeds;
    std::string routes = "";
};

// A short name that keeps the failing rows of the table readable.
const Outcome kFails = Outcome::Fails;

// The body is itself JSON held in a JSON string, so its quotes are escaped once. Parsing the
// routes removes that layer and leaves the text the server sends.
const std::string kGeminiText = R"j({"*":{"body":"{\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"Hello\"}],\"role\":\"model\"},\"finishReason\":\"STOP\"}]}","headers":{"Content-Type":"application/json"}}})j";
// The same shape of answer, with an inlineData part where the other has text, for the command that
// expects a picture back.
const std::string kGeminiImage = R"j({"*":{"body":"{\"candidates\":[{\"content\":{\"parts\":[{\"inlineData\":{\"mimeType\":\"image/png\",\"data\":\"iVBORw0KGgo=\"}}],\"role\":\"model\"},\"finishReason\":\"STOP\"}]}","headers":{"Content-Type":"application/json"}}})j";
// A single photo is enough to have the declared type of a list element checked; an empty list
// would satisfy any element type.
const std::string kPexels = R"j({"*":{"body":"{\"total_results\":1,\"page\":1,\"photos\":[{\"src\":{\"large\":\"L\"},\"alt\":\"A car\",\"photographer\":\"Ann\",\"url\":\"https://example.invalid/1\"}]}","headers":{"Content-Type":"application/json"}}})j";

// In order: a later call may use what an earlier one made.
const std::vector<Case> kCases = {
    // files and logs
    {"file_write", R"j({"path":"{dir}/a.txt","content":"one\ntwo\n"})j"},
    {"file_write", R"j({"path":"{dir}/a.txt","content":"x","encoding":"hex"})j", kFails},
    {"file_write", R"j({"path":"{dir}/b.png","content":"not base64!"})j", kFails},
    {"file_read", R"j({"path":"{dir}/a.txt"})j"},
    {"file_read", R"j({"path":"{dir}/missing.txt"})j", kFails},
    {"file_list", R"j({"directory":"{dir}"})j"},
    {"file_list", R"j({"directory":"{dir}/missing"})j", kFails},
    {"file_find", R"j({"directory":"{dir}","extensions":["txt"]})j"},
    {"file_find", R"j({"directory":"{dir}/missing"})j", kFails},
    {"get_current_dir", "{}"},
    {"file_create_dir", R"j({"path":"{dir}/tree/inner"})j"},
    {"file_create_dir", R"j({"path":"{dir}/a.txt/inner"})j", kFails},
    {"file_copy", R"j({"source":"{dir}/a.txt","destination":"{dir}/tree/inner/c.txt"})j"},
    {"file_copy", R"j({"source":"{dir}/missing.txt","destination":"{dir}/d.txt"})j", kFails},
    {"file_move", R"j({"source":"{dir}/tree/inner/c.txt","destination":"{dir}/tree/m.txt"})j"},
    {"file_move", R"j({"source":"{dir}/missing.txt","destination":"{dir}/d.txt"})j", kFails},
    {"analyze_folder_statistics", R"j({"basePath":"{dir}"})j"},
    {"analyze_folder_statistics", R"j({"basePath":"{dir}/missing"})j", kFails},
    {"file_delete", R"j({"path":"{dir}/tree/m.txt"})j"},
    {"file_delete", R"j({"path":"{dir}/missing.txt"})j", kFails},
    {"log_write", R"j({"level":"info","message":"hello","module":"page"})j"},
    {"log_read", R"j({"limit":10})j"},
    {"log_clear", "{}"},
    {"file_compress", R"j({"request":{"input_paths":["{dir}/a.txt","{dir}/tree"],"output_path":"{dir}/pack.zip"}})j"},
    {"file_compress", R"j({"request":{"input_paths":["{dir}/a.txt"],"output_path":"{dir}/a.rar","compression_type":"rar"}})j", kFails},
    {"file_decompress", R"j({"request":{"archive_path":"{dir}/pack.zip","output_directory":"{dir}/unpacked"}})j"},
    {"file_decompress", R"j({"request":{"archive_path":"{dir}/missing.zip","output_directory":"{dir}/unpacked"}})j", kFails},
    // database
    {"sqlite_run", R"j({"request":{"database_path":"{dir}/db.sqlite","query":"CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, size REAL, raw BLOB)"}})j"},
    {"sqlite_run", R"j({"request":{"database_path":"{dir}/db.sqlite","query":"INSERT INTO t (name, size, raw) VALUES (?, ?, x'00ff')","params":["a",1.5]}})j"},
    {"sqlite_run", R"j({"request":{"database_path":"{dir}/db.sqlite","query":"SELEC nothing"}})j", kFails},
    {"sqlite_all", R"j({"request":{"database_path":"{dir}/db.sqlite","query":"SELECT * FROM t"}})j"},
    {"sqlite_transaction_begin", R"j({"databasePath":"{dir}/db.sqlite"})j"},
    {"sqlite_transaction_run", R"j({"transaction":{tx},"query":"INSERT INTO t (name) VALUES (?)","params":["b"]})j"},
    {"sqlite_transaction_all", R"j({"transaction":{tx},"query":"SELECT id, name FROM t"})j"},
    {"sqlite_transaction_end", R"j({"transaction":{tx},"commit":true})j"},
    {"sqlite_transaction_run", R"j({"transaction":{tx},"query":"SELECT 1"})j", kFails},
    {"sqlite_query", R"j({"request":{"database_path":"{dir}/db.sqlite","query":"SELECT name, size FROM t"}})j"},
    {"sqlite_query", R"j({"request":{"database_path":"{dir}/db.sqlite","query":"UPDATE t SET size = 2"}})j"},
    {"sqlite_select", R"j({"request":{"database_path":"{dir}/db.sqlite","table_name":"t","columns":["id","name"],"limit":5}})j"},
    {"sqlite_list_tables", R"j({"databasePath":"{dir}/db.sqlite"})j"},
    {"sqlite_table_exists", R"j({"request":{"database_path":"{dir}/db.sqlite","table_name":"t"}})j"},
    {"sqlite_get_table_info", R"j({"request":{"database_path":"{dir}/db.sqlite","table_name":"t"}})j"},
    {"sqlite_create_table", R"j({"request":{"database_path":"{dir}/db.sqlite","table_name":"u","columns":{"id":"INTEGER PRIMARY KEY","label":"TEXT"}}})j"},
    {"sqlite_insert", R"j({"request":{"database_path":"{dir}/db.sqlite","table_name":"u","data":{"label":"first"}}})j"},
    {"sqlite_insert", R"j({"request":{"database_path":"{dir}/db.sqlite","table_name":"nowhere","data":{"label":"x"}}})j", kFails},
    {"sqlite_update", R"j({"request":{"database_path":"{dir}/db.sqlite","table_name":"u","data":{"label":"second"},"where_conditions":"id = 1"}})j"},
    {"sqlite_delete", R"j({"request":{"database_path":"{dir}/db.sqlite","table_name":"u","where_conditions":"id = 1"}})j"},
    {"sqlite_add_column", R"j({"request":{"database_path":"{dir}/db.sqlite","table_name":"u","column_name":"extra","column_definition":"TEXT"}})j"},
    {"sqlite_drop_column", R"j({"request":{"database_path":"{dir}/db.sqlite","table_name":"u","column_name":"extra"}})j"},
    {"sqlite_create_index", R"j({"request":{"database_path":"{dir}/db.sqlite","index_name":"u_label","table_name":"u","columns":["label"]}})j"},
    {"sqlite_drop_index", R"j({"request":{"database_path":"{dir}/db.sqlite","index_name":"u_label"}})j"},
    {"sqlite_truncate_table", R"j({"request":{"database_path":"{dir}/db.sqlite","table_name":"u"}})j"},
    {"sqlite_rename_table", R"j({"request":{"database_path":"{dir}/db.sqlite","old_name":"u","new_name":"v"}})j"},
    {"sqlite_drop_table", R"j({"request":{"database_path":"{dir}/db.sqlite","table_name":"v"}})j"},
    {"sqlite_drop_table", R"j({"request":{"database_path":"{dir}/db.sqlite","table_name":"nowhere"}})j", kFails},
    {"json_query", R"j({"request":{"file_path":"{dir}/people.json","path":"people","filter":"age > 30"}})j"},
    {"json_query", R"j({"request":{"file_path":"{dir}/missing.json","path":"people"}})j", kFails},
    // processes, system and network
    {"run_command", R"j({"request":{"command":"/bin/echo","args":["hi"]}})j"},
    {"run_command", R"j({"request":{"command":"/nonexistent/program"}})j"},
    {"run_commands_batch", R"j({"request":{"commands":[{"command":"/bin/true"},{"command":"/bin/false"}],"max_concurrent":2}})j"},
    {"shell_spawn", R"j({"program":"/bin/echo","args":["one"],"options":{},"onEvent":"__CHANNEL__:1"})j"},
    {"shell_spawn", R"j({"program":"/nonexistent/program","args":[],"options":{},"onEvent":"__CHANNEL__:2"})j", kFails},
    {"shell_spawn", R"j({"program":"/bin/sleep","args":["30"],"options":{},"onEvent":"__CHANNEL__:3"})j"},
    {"shell_stdin_write", R"j({"pid":{pid},"buffer":"text\n"})j"},
    {"shell_kill", R"j({"pid":{pid}})j"},
    {"shell_spawn", R"j({"program":"/bin/sleep","args":["30"],"options":{},"onEvent":"__CHANNEL__:4"})j"},
    {"process_kill", R"j({"pid":{pid}})j"},
    {"process_kill", R"j({"pid":{own}})j", kFails},
    {"system_info", "{}"},
    {"disk_info", "{}"},
    {"env_vars", R"j({"request":{"prefix":"PATH"}})j"},
    {"process_list", R"j({"request":{"limit":5}})j"},
    {"dns_lookup_host", R"j({"host":"localhost"})j"},
    {"dns_lookup_addr", R"j({"address":"127.0.0.1"})j"},
    {"dns_lookup_addr", R"j({"address":"not an address"})j", kFails},
    {"tcp_connect", R"j({"host":"127.0.0.1","port":{web_port},"timeout":2000})j"},
    {"tcp_connect", R"j({"host":"127.0.0.1","port":{closed_port},"timeout":2000})j", kFails},
    {"ping", R"j({"host":"127.0.0.1","timeout":5})j"},
    {"network_info", "{}"},
    // secret storage (the settings file: no Secret Service answers here)
    {"keyring_get_gemini_key", "{}", kFails},
    {"keyring_set_gemini_key", R"j({"request":{"api_key":"gemini key"}})j"},
    {"keyring_has_gemini_key", "{}"},
    {"keyring_get_gemini_key", "{}"},
    {"keyring_get_pexels_key", "{}", kFails},
    {"keyring_set_pexels_key", R"j({"request":{"api_key":""}})j", kFails},
    {"keyring_set_pexels_key", R"j({"request":{"api_key":"pexels key"}})j"},
    {"keyring_has_pexels_key", "{}"},
    {"keyring_get_pexels_key", "{}"},
    {"keyring_set_gemini_text_model", R"j({"request":{"model":"text-model"}})j"},
    {"keyring_get_gemini_text_model", "{}"},
    {"keyring_set_gemini_image_model", R"j({"request":{"model":"image-model"}})j"},
    {"keyring_get_gemini_image_model", "{}"},
    {"secure_storage_set", R"j({"request":{"key":"","value":"v"}})j", kFails},
    {"secure_storage_set", R"j({"request":{"key":"app.k","value":"v"}})j"},
    {"secure_storage_get", R"j({"request":{"key":"app.k"}})j"},
    {"secure_storage_get", R"j({"request":{"key":"app.missing"}})j", kFails},
    {"secure_storage_delete", R"j({"request":{"key":"app.k"}})j"},
    {"keyring_get_smtp_config", "{}", kFails},
    {"email_send", R"j({"request":{"to":["to@example.org"],"subject":"Hi","body":"<p>Hi</p>"}})j", kFails},
    {"email_test_connection", "{}", kFails},
    {"keyring_set_smtp_config", R"j({"request":{"host":"","port":25,"user":"u","password":"p","from_email":"f@example.org","use_tls":false}})j", kFails},
    {"keyring_set_smtp_config", R"j({"request":{"host":"127.0.0.1","port":{smtp},"user":"mailer","password":"secret","from_email":"Sender <sender@example.org>","use_tls":false}})j"},
    {"keyring_has_smtp_config", "{}"},
    {"keyring_get_smtp_config", "{}"},
    // web services, on loopback stand-ins
    {"email_test_connection", "{}"},
    {"email_send", R"j({"request":{"to":["to@example.org"],"subject":"Hi","body":"<p>Hi</p>"}})j"},
    {"http_request", R"j({"request":{"url":"{web}/page","method":"GET"}})j", Outcome::Succeeds, R"j({"*":{"status":404,"body":"none here"}})j"},
    {"http_request", R"j({"request":{"url":"{closed}/page"}})j", kFails},
    {"http_download_file", R"j({"url":"{web}/file","localPath":"{dir}/download.bin"})j", Outcome::Succeeds, R"j({"*":{"body":"bytes"}})j"},
    {"http_download_file", R"j({"url":"{closed}/file","localPath":"{dir}/download.bin"})j", kFails},
    {"gemini_generate", R"j({"request":{"prompt":"Say hello"}})j", Outcome::Succeeds, kGeminiText},
    {"gemini_analyze_image", R"j({"request":{"image_path":"{dir}/picture.png","prompt":"What is it?"}})j", Outcome::Succeeds, kGeminiText},
    {"gemini_transcribe_audio", R"j({"request":{"audio_base64":"UklGRg==","mime_type":"audio/wav"}})j", Outcome::Succeeds, kGeminiText},
    {"gemini_generate_image", R"j({"request":{"prompt":"A red square"}})j", Outcome::Succeeds, kGeminiImage},
    {"gemini_validate_key", R"j({"request":{}})j", Outcome::Succeeds, kGeminiText},
    {"stock_search_images", R"j({"request":{"query":"car"}})j", Outcome::Succeeds, kPexels},
    {"stock_search_images", R"j({"request":{"query":"car"}})j", kFails, R"j({"*":{"status":500,"body":"broken"}})j"},
    {"keyring_delete_gemini_key", "{}"},
    {"keyring_delete_pexels_key", "{}"},
    {"keyring_delete_smtp_config", "{}"},
    // documents and images
    {"html_to_word", R"j({"request":{"html":"<p>Hi</p>","file_path":"{dir}/doc.docx"}})j", kFails},
    {"file_export", R"j({"request":{"data":[{"a":1,"b":"x"}],"file_path":"{dir}/rows.xlsx","export_type":"excel"}})j"},
    {"file_export", R"j({"request":{"data":[{"a":1,"b":"x"}],"file_path":"{dir}/rows.csv","export_type":"csv"}})j"},
    {"file_export", R"j({"request":{"data":[],"file_path":"{dir}/none.csv","export_type":"csv"}})j", kFails},
    {"file_import", R"j({"request":{"file_path":"{dir}/rows.xlsx"}})j"},
    {"file_import", R"j({"request":{"file_path":"{dir}/rows.csv"}})j"},
    {"file_import", R"j({"request":{"file_path":"{dir}/missing.xlsx"}})j", kFails},
    {"image_info", R"j({"request":{"input_path":"{dir}/picture.png"}})j"},
    {"image_info", R"j({"request":{"input_path":"{dir}/a.txt"}})j", kFails},
    {"image_convert", R"j({"request":{"input_path":"{dir}/picture.png","output_path":"{dir}/picture.jpg"}})j"},
    {"image_resize", R"j({"request":{"input_path":"{dir}/picture.png","output_path":"{dir}/small.png","width":4,"height":4,"fit":"cover"}})j"},
    {"image_resize", R"j({"request":{"input_path":"{dir}/picture.png","output_path":"{dir}/small.png","width":4,"height":4,"fit":"squash"}})j", kFails},
    // desktop facts that need no window
    {"printer_list", "{}"},
    {"app_dir", "{}"},
    // Headless there is no bundle to read the app's title from: the end-to-end suites see it answer.
    {"app_info", "{}", kFails},
};

// Fills in the placeholders, searching from the start again after each replacement until the key
// is gone. A value must therefore not contain its own key, or the loop would not end. Keys include
// their closing brace, so {web} does not match inside {web_port}, and the braces of the JSON
// around them are left alone.
std::string replaced(std::string text, const std::map<std::string, std::string>& values) {
    for (const auto& [key, value] : values)
        for (std::size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
    return text;
}

// The messages the calls' channels sent, by channel id.
class ChannelLog {
public:
    // May be called from a thread other than the test's, so the message is added under the lock
    // before a waiter is woken. It reports true whatever the channel id, and an id seen for the
    // first time gets its own list.
    bool send(std::uint64_t id, std::string text) {
        std::lock_guard lock(mutex_);
        messages_[id].push_back(std::move(text));
        changed_.notify_all();
        return true;
    }
    // The messages of a channel once one of them holds `last`, or all of them after a few seconds.
    std::vector<std::string> until(std::uint64_t id, const std::string& last) {
        std::unique_lock lock(mutex_);
        // The wait gives up the lock while it sleeps, so send() can get in. The condition is
        // tested before the first sleep, so a message that has already arrived ends the wait at
        // once. After ten seconds it falls through with whatever came, and the result of the wait
        // is not needed.
        changed_.wait_for(lock, std::chrono::seconds(10), [&] {
            const auto& got = messages_[id];
            return std::any_of(got.begin(), got.end(), [&](const std::string& m) { return m.find(last) != std::string::npos; });
        });
        // A copy made under the lock, so the caller can go through it while further messages
        // arrive. A channel that sent nothing gives an empty list.
        return messages_[id];
    }

private:
    // Guards messages_, which the sender writes and the test reads.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::uint64_t, std::vector<std::string>> messages_;
};

// What became of one call, kept so that all calls run first and are judged afterwards. Just one of
// text and rejection is filled in, and the later passes tell a rejection by its empty text.
struct Settled {
    // Points into kCases, which is constant and lasts as long as the program, so the pointer stays
    // good.
    const Case* call;
    std::string args;  // as sent
    std::string text;  // the envelope's JSON text, or "" for a rejection
    std::string rejection;
};

// The servers, the folder and the notes are static: they are set up once, before the first test,
// and shared by the tests of the suite. What one test changes, such as the routes of web, the next
// one would see.
class ReplyTypes : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        log_service::init_log_store();  // as start-up does
        // Comes before the rest because the data directory, the mail output, the JSON sample and
        // the picture all live under it. The bus address set below names a socket that does not
        // exist, which keeps the calls off a session bus that may be running on the machine.
        scratch = std::make_unique<ScratchFolder>();
        ::setenv("XDG_DATA_HOME", (scratch->path() / "data").c_str(), 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tamrik-test-bus", 1);
        // Starts without routes; the cases that need an answer bring their own.
        web = std::make_unique<StandInServer>(Json::object());
        // Starting a server and ending it again is a way to get a port number that was free a
        // moment ago. Connecting to it should then be refused quickly, where an unreachable
        // address could hang until a timeout.
        closed = std::make_unique<StandInServer>(Json::object());
        closed_port = closed->port();
        closed.reset();  // its port is left with nobody listening
        // Points the Gemini and Pexels commands at the loopback server. It has to happen before
        // the first case that calls them, or the request would go to the public service.
        service_origin::testing::set_gemini(web->origin());
        service_origin::testing::set_pexels(web->origin());
        smtp_out = scratch->path() / "smtp";
        // Made before the mail server starts, since the server is given this path as an argument.
        std::filesystem::create_directories(smtp_out);
        // The login given here must be the one that the keyring_set_smtp_config case stores,
        // because email_test_connection and email_send run later with the stored settings.
        smtp = std::make_unique<PortServer>(std::vector<std::string>{
            "/usr/bin/python3", email_script("smtp_server.py"), "plain", smtp_out, "--user", "mailer", "--password", "secret"});
        // Gives printer_list a known answer, with one printer that is also the default, whatever
        // is installed on the machine.
        lpstat = std::make_unique<LpstatStandIn>("office\n", "system default destination: office\n");
        // One record on each side of the json_query case's filter: with age > 30, 41 matches and
        // 12 does not.
        scratch->write("people.json", R"j({"people":[{"name":"Ann","age":41},{"name":"Bo","age":12}]})j");
        // A picture written by Pillow, not by the code under test.
        const auto made = run_program({"/usr/bin/python3", "-c",
                                       "import sys; from PIL import Image; Image.new('RGB', (8, 6), (200, 10, 10)).save(sys.argv[1])",
                                       (scratch->path() / "picture.png").string()});
        // Stops the set-up when Python or Pillow is missing. Without this, the image cases would
        // fail later and look like faults of the commands.
        ASSERT_EQ(made.status, 0) << made.err;
    }
    // The folder goes last, after the servers, because the mail server was started with a
    // directory inside it. The closed server has been gone since set-up.
    static void TearDownTestSuite() {
        lpstat.reset();
        smtp.reset();
        web.reset();
        scratch.reset();
    }

    // Searches by exact name. The pointer leads into the static list of all_notes(), so callers
    // may keep it; nullptr means that the command has no entry, which both tests report as a
    // failure.
    static const reference::Notes* notes_of(const std::string& command) {
        for (const auto& notes : all_notes())
            if (notes.name == command) return &notes;
        return nullptr;
    }
    // The file is read and parsed on the first call, and later calls return the same list. That is
    // what keeps the pointers handed out by notes_of() valid.
    static const std::vector<reference::Notes>& all_notes() {
        static const std::vector<reference::Notes> parsed = [] {
            std::ifstream in(TAMRIK_DOCS_DIR "/commands.notes");
            std::stringstream text;
            text << in.rdbuf();
            std::vector<std::string> problems;
            return reference::parse_notes(text.str(), problems);
        }();
        return parsed;
    }

    static inline std::unique_ptr<ScratchFolder> scratch;
    static inline std::unique_ptr<StandInServer> web;
    static inline std::unique_ptr<StandInServer> closed;
    static inline int closed_port = 0;
    static inline std::string smtp_out;
    static inline std::unique_ptr<PortServer> smtp;
    static inline std::unique_ptr<LpstatStandIn> lpstat;
};

// Compares three lists of names, the command table, kCases and kNeedsDisplay, without calling a
// command. Each command of the table must be in exactly one of the other two and must have notes.
TEST_F(ReplyTypes, EveryCommandIsCalledOrNeedsADisplay) {
    // A set, because a command usually has several cases: file_read, with one that succeeds and
    // one that fails, counts once.
    std::set<std::string> called;
    for (const auto& c : kCases) called.insert(c.command);
    for (const auto& [name, task] : command_table()) {
        const std::string command(name);
        const bool displayed = kNeedsDisplay.count(command) != 0;
        EXPECT_TRUE(called.count(command) || displayed) << command << " is neither called here nor named as needing a display";
        EXPECT_FALSE(called.count(command) && displayed) << command << " is both called and named as needing a display";
        EXPECT_NE(notes_of(command), nullptr) << command << " has no notes";
    }
    // The loop above starts from the table, so it cannot notice a case for a name the table lacks,
    // such as a misspelt or removed command. This and the next line look the other way.
    for (const auto& command : called) EXPECT_TRUE(command_table().count(command)) << command << " is not a command";
    for (const auto& [command, reason] : kNeedsDisplay) EXPECT_TRUE(command_table().count(command)) << command << " is not a command";
}

// Works in three passes: make all the calls in order and keep the results, hold each result to its
// command's notes, then write the envelopes into one TypeScript source and have it compiled. The
// last two passes call no commands, so a mismatch there does not disturb the calls that depend on
// one another.
TEST_F(ReplyTypes, RepliesAndFailuresAreWhatTheReferenceDeclares) {
    // TAMRIK_TSC is a string fixed at build time, empty when no compiler was found. The skip
    // covers the whole test, including the checks against the notes that would not need the
    // compiler.
    if (std::string(TAMRIK_TSC).empty()) GTEST_SKIP() << "TypeScript's compiler (tsc) is not installed";
    const std::string dir = scratch->path().string();
    ChannelLog channels;
    CallOptions options;
    // The lambda holds a reference to channels, which is declared before options and so is
    // destroyed after it.
    options.channel_sender = [&channels](std::uint64_t id, std::string text) { return channels.send(id, std::move(text)); };
    options.app = make_headless_app();
    // The entries for {tx} and {pid} start at 0, which keeps the arguments valid JSON, and are
    // overwritten as calls succeed. The others stay fixed for the whole run.
    std::map<std::string, std::string> values = {
        {"{dir}", dir},
        {"{web}", web->origin()},
        {"{web_port}", std::to_string(web->port())},
        {"{closed}", "http://127.0.0.1:" + std::to_string(closed_port)},
        {"{closed_port}", std::to_string(closed_port)},
        {"{smtp}", std::to_string(smtp->port())},
        {"{own}", std::to_string(::getpid())},
        {"{tx}", "0"},
        {"{pid}", "0"},
    };

    std::vector<Settled> settled;
    // Strictly one after another, because the arguments of a case are filled in from the values as
    // they stand at that moment.
    for (const auto& c : kCases) {
        if (!c.routes.empty()) web->set_routes(parse(c.routes));
        const std::string args = replaced(c.args, values);
        const CallResult result = call_command(c.command, args, options);
        // A call that was not handled has no settlement worth judging, and later cases may build
        // on it, so the test ends here.
        ASSERT_TRUE(result.handled) << c.command;
        Settled one{&c, args, {}, {}};
        // The settlement carries its text in one field whichever way it went. It is split here, so
        // that a rejection's message is not mistaken for an envelope.
        if (result.settlement.resolved) one.text = result.settlement.text;
        else one.rejection = result.settlement.text;
        settled.push_back(one);
        // A rejection has no envelope, hence no data to carry forward.
        if (one.text.empty()) continue;
        const Json envelope = parse(one.text);
        // Written back as JSON, so an id of 7 makes the next case read "transaction":7. The id
        // stays after sqlite_transaction_end, and the failing sqlite_transaction_run relies on
        // that to name a transaction that is over.
        if (envelope.value("success", false) && c.command == "sqlite_transaction_begin") values["{tx}"] = json::write(envelope["data"]);
        // A failed spawn leaves the earlier id in place. The next successful one replaces it, so
        // shell_stdin_write and shell_kill get the id of the sleep started just before them, not
        // that of the echo.
        if (envelope.value("success", false) && c.command == "shell_spawn") values["{pid}"] = json::write(envelope["data"]);
    }

    // Kinds and texts, against the notes.
    for (const auto& s : settled) {
        const Case& c = *s.call;
        const reference::Notes* notes = notes_of(c.command);
        // The notes are dereferenced below, so a command without them ends the test instead of
        // crashing it.
        ASSERT_NE(notes, nullptr) << c.command;
        const auto& task = command_table().at(c.command);
        // Puts the command and its filled-in arguments into the message of any check that fails in
        // this round of the loop.
        SCOPED_TRACE(c.command + " " + s.args);
        if (c.outcome == Outcome::Succeeds) {
            // The test for empty text comes first, so a rejection is not parsed. An envelope that
            // lacks the success field counts as not having succeeded.
            EXPECT_TRUE(!s.text.empty() && parse(s.text).value("success", false))
                << "did not succeed: " << (s.text.empty() ? "rejected: " + s.rejection : s.text);
            continue;
        }
        if (!s.text.empty()) {
            const Json envelope = parse(s.text);
            // Here a missing success field counts as true, the opposite of the default used for
            // the cases meant to succeed. Either way an envelope without the field fails the test.
            ASSERT_FALSE(envelope.value("success", true)) << "a call meant to fail succeeded: " << s.text;
            const std::string error = envelope.value("error", std::string());
            // A text that the notes list as a rejection must not arrive inside an envelope, since
            // a page would then have to handle it in a different place from the one documented.
            for (const auto& rejected : notes->rejects)
                EXPECT_FALSE(reference::matches_text(rejected, error))
                    << "answers success: false with \"" << error << "\", which the reference says rejects";
            // An empty list means that the notes give no texts for this command, so any error
            // passes. Once there is a list, the error has to match one of its entries.
            if (!notes->errors.empty()) {
                const bool listed = std::any_of(notes->errors.begin(), notes->errors.end(),
                                                [&](const std::string& text) { return reference::matches_text(text, error); });
                EXPECT_TRUE(listed) << "fails with \"" << error << "\", a text its notes do not list";
            }
        } else {
            // Arguments that do not decode are rejected before the command does its work. Such a
            // rejection would look like the failure the case is after, so it is reported as a
            // mistake in the case.
            EXPECT_FALSE(s.rejection.starts_with("invalid args")) << "the case's arguments are wrong: " << s.rejection;
            // Two sources have to agree that the command may reject: the flag in the command table
            // and at least one text in the notes.
            EXPECT_TRUE(task.may_reject && !notes->rejects.empty())
                << "rejects with \"" << s.rejection << "\", but the reference says its work failures answer success: false";
        }
    }

    // Types, by TypeScript against the declarations: one line a reply, so that an error names its call.
    std::string source = "/// <reference path=\"" TAMRIK_DOCS_DIR "/tamrik.d.ts\" />\n"
                         "type Reply<C extends keyof Tamrik.Commands> = Tamrik.Envelope<Tamrik.Commands[C]['data']>;\n";
    std::vector<std::string> line_of = {"", "", ""};  // what each line of the source checks (lines from 1)
    for (const auto& s : settled) {
        if (s.text.empty()) continue;
        // The size of line_of before the push is the number of the line being written, so it also
        // makes the constant's name unique: reply3, then reply4. This needs the envelope to be on
        // a single line; a line break in it would shift the lines after it away from their
        // entries.
        source += fmt::format("export const reply{}: Reply<'{}'> = {};\n", line_of.size(), s.call->command, s.text);
        line_of.push_back(s.call->command + " " + s.args + "\n  answered " + s.text);
    }
    // Channel 1 belongs to the echo that was spawned first. Its messages arrive on their own time,
    // so the test waits for the one that reports the end of the process before it takes them.
    for (const auto& message : channels.until(1, "Terminated")) {
        // The numbering runs on from the replies, so an error in a message is looked up in the
        // same way.
        source += fmt::format("export const message{}: Tamrik.MessageOf<'shell_spawn'> = {};\n", line_of.size(), message);
        line_of.push_back("a message of shell_spawn's channel: " + message);
    }
    // Guards against a pass with hardly anything to compile: if 100 calls were made, at least 50
    // entries must exist, the three blank ones and the messages included.
    EXPECT_GE(line_of.size(), settled.size() / 2);
    scratch->write("replies.ts", source);
    // Nothing is written out, as only the errors matter. Strict mode keeps null apart from other
    // types, and the empty types list keeps type packages that happen to be installed out of the
    // check.
    scratch->write("tsconfig.json", R"j({"compilerOptions":{"noEmit":true,"strict":true,"target":"es2022","lib":["es2022","dom"],"types":[]},"files":["replies.ts"]})j");
    // With pretty output off, each error begins with file(line,column) on one plain line, the form
    // that the loop below takes apart.
    const auto checked = run_program({TAMRIK_TSC, "-p", (scratch->path() / "tsconfig.json").string(), "--pretty", "false"});
    std::istringstream lines(checked.out);
    for (std::string line; std::getline(lines, line);) {
        const auto open = line.find("replies.ts(");
        if (open == std::string::npos) {
            // An unindented line that does not name replies.ts is an error elsewhere, for instance
            // in the declarations, and is reported as it stands. Indented lines continue the error
            // before them and are passed over.
            if (!line.empty() && !line.starts_with(" ")) ADD_FAILURE() << line;
            continue;
        }
        // The 11 is the length of "replies.ts(", and the conversion stops at the comma:
        // "replies.ts(12,14): error" gives 12.
        const std::size_t number = std::stoul(line.substr(open + 11));
        // A number past the end of the list gives "?" instead of reading outside it. The
        // compiler's own message starts after the first colon and space that follow the position.
        ADD_FAILURE() << (number < line_of.size() ? line_of[number] : "?") << "\n  is not of the declared type: "
                      << line.substr(line.find(": ", open) + 2);
    }
    // Catches a compiler that failed without printing a line the loop recognises, for instance
    // because it could not be started.
    EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
}

}  // namespace
}  // namespace tamrik
