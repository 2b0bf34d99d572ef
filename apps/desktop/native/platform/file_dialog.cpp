/*
 * Turns the page's JSON options into a native GTK chooser, shows it without waiting, and answers
 * later from the response signal. open_file_dialog() allocates a DialogCall that carries the
 * responder across that gap, and on_dialog_response() takes it back, builds a JSON answer, sends
 * it and releases the dialog. Malformed options are not an error: each falls back to its default.
 */
#include "platform/file_dialog.hpp"

#include "platform/json_text.hpp"
#include "mirl/json.hpp"

#include <memory>
#include <utility>
#include <vector>

namespace mirl::desktop::platform {
namespace {

// Lives from the showing of the dialog to its response; `multiple` is kept because it decides the
// shape of the answer.
struct DialogCall {
  Responder respond;
  bool multiple;
};

void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Takes ownership back from the signal's raw pointer, so the call is freed when the handler
  // returns. The handler must therefore run once for a given call.
  std::unique_ptr<DialogCall> call(static_cast<DialogCall*>(data));
  // Stays the answer for any response but accept, and for a single choice when GTK returns no
  // local filename.
  std::string result = "null";
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    std::vector<std::string> paths;
    for (GSList* it = files; it; it = it->next) {
      paths.emplace_back(static_cast<char*>(it->data));
      // GTK hands over both the list and its strings: each string is freed once copied, then the
      // list nodes.
      g_free(it->data);
    }
    g_slist_free(files);
    if (call->multiple) {
      result = "[";
      // Paths /a and /b become ["/a","/b"]; one path is still an array here, so the page can rely
      // on the type.
      for (std::size_t i = 0; i < paths.size(); ++i) result += (i ? "," : "") + json_quote(paths[i]);
      result += "]";
    } else if (!paths.empty()) {
      result = json_quote(paths.front());
    }
  }
  call->respond(result);
  // Drops the reference that gtk_file_chooser_native_new returned; until here it kept the dialog
  // alive.
  g_object_unref(dialog);
}

}  // namespace

void open_file_dialog(GtkWindow* parent, const std::string& args_json,
                      const std::optional<std::filesystem::path>& start_folder, Responder respond) {
  auto parsed = mirl::json::parse(args_json);
  // Points into `parsed`, which must outlive the uses of `options` below.
  const mirl::json::Value* options = parsed && parsed->is_object() ? &*parsed : nullptr;
  auto flag = [&](const char* name) {
    const mirl::json::Value* v = options ? options->find(name) : nullptr;
    return v && v->is_bool() && v->as_bool();
  };
  const bool directory = flag("directory");
  const bool multiple = flag("multiple");
  std::string title = directory ? "选择文件夹" : "选择文件";
  if (auto t = json_string_member(args_json, "title")) title = *t;

  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      title.c_str(), parent,
      directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, "打开", "取消");
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), multiple);
  // Without a folder GTK opens on "Recent", where a folder dialog has
  // nothing to choose and a typed path goes nowhere.
  if (start_folder) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), start_folder->c_str());

  // Extension filters apply to files, so a folder dialog ignores them.
  const mirl::json::Value* filters = options && !directory ? options->find("filters") : nullptr;
  if (filters && filters->is_array()) {
    const auto& list = filters->as_array();
    // At most 64 filters, and 64 patterns in each, are read from the page's list; the rest are
    // ignored.
    for (std::size_t i = 0; i < list.size() && i < 64; ++i) {
      const mirl::json::Value& f = list[i];
      if (!f.is_object()) continue;
      GtkFileFilter* filter = gtk_file_filter_new();
      if (const mirl::json::Value* name = f.find("name"); name && name->is_string()) {
        gtk_file_filter_set_name(filter, name->as_string().c_str());
      }
      const mirl::json::Value* exts = f.find("extensions");
      if (exts && exts->is_array()) {
        const auto& patterns = exts->as_array();
        for (std::size_t k = 0; k < patterns.size() && k < 64; ++k) {
          if (!patterns[k].is_string()) continue;
          // An extension is given without its dot: "png" becomes "*.png".
          const std::string pattern = "*." + patterns[k].as_string();
          gtk_file_filter_add_pattern(filter, pattern.c_str());
        }
      }
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
    }
  }

  auto* call = new DialogCall{std::move(respond), multiple};
  g_signal_connect(chooser, "response", G_CALLBACK(&on_dialog_response), call);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace mirl::desktop::platform
