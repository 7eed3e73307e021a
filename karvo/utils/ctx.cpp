#include "karvo/utils/ctx.hpp"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "karvo/core/errors.hpp"
#include "karvo/plugin/constants.hpp"

namespace fs = std::filesystem;

namespace karvo::utils {

namespace {

std::string required_text(const Json& data, const char* key) {
  if (!data.contains(key)) throw core::KeyError(key);
  return core::str(data[key]);
}

std::string join_path(const std::string& a, const std::string& b) { return (fs::path(a) / b).string(); }

std::string time_of_day(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char buf[16];
  std::strftime(buf, sizeof buf, "%H:%M:%S", &local);
  return buf;
}

}  // namespace

Ctx::Ctx() : Ctx(Json(nullptr)) {}

Ctx::Ctx(const Json& dico) {
  data_["initialized_vars"] = false;
  data_["_prefix"] = Json::array();
  data_["_tag_info"] = true;
  data_["surfaces"] = Json::array();
  data_["version"] = plugin::VERSION;
  if (core::truthy(dico)) {
    if (dico.is_object()) {
      for (const auto& [key, value] : dico.items()) data_[key] = value;
    } else if (dico.is_string()) {
      load(dico.get<std::string>());
    } else {
      throw core::ValueError(core::repr(dico));
    }
  }
  if (!core::truthy(get("initialized_vars", false))) make_defaults();
  make_directories();
  read_platform();
}

std::string Ctx::get_system_default_tmp() {
  const char* home = std::getenv("HOME");
  return join_path(join_path(join_path(home ? home : "", "Library"), "Caches"), "Tessavo");
}

void Ctx::make_defaults() {
  Json root = pref("root_tmp", nullptr);
  std::string root_text = core::truthy(root) ? root.get<std::string>() : get_system_default_tmp();
  std::string top = contains("prefered_tmp") ? data_["prefered_tmp"].get<std::string>() : root_text;
  data_["prefered_tmp"] = top;
  data_["tmp_dir"] = join_path(top, DEFAULT_TMP_FOLDER);
  const Json& section = project();
  std::string work;
  if (section.contains("work_dir") && core::truthy(section["work_dir"]))
    work = section["work_dir"].get<std::string>();
  else if (contains("work_dir"))
    work = data_["work_dir"].get<std::string>();
  else
    work = top;
  if (!fs::path(work).is_absolute()) work = top;
  data_["work_dir"] = work;
  data_["json_file"] = join_path(top, JSON_FILE);
  data_["log_file"] = join_path(top, LOG_FILE);
  data_["textures_dir"] = join_path(work, TEXTURES_DIR);
  data_["initialized_vars"] = true;
}

void Ctx::make_directories() {
  for (const char* key : {"work_dir", "tmp_dir"}) {
    std::string path = required_text(data_, key);
    if (!fs::is_directory(path)) fs::create_directories(path);
  }
}

void Ctx::read_platform() {
  data_["platform"] = Json{{"platform", "Linux"}, {"release", ""}};
}

Json Ctx::to_dict() const {
  Json copy = data_;
  copy.erase("_prefix");
  copy.erase("_tag_info");
  return copy;
}

void Ctx::add_message(const std::string& msg) {
  std::string text = contains("return_message") ? core::str(data_["return_message"]) : "";
  text += msg;
  if (msg.empty() || msg.back() != '\n') text += "\n";
  data_["return_message"] = text;
}

std::string Ctx::work_dir() const { return required_text(data_, "work_dir"); }
std::string Ctx::tmp() const { return required_text(data_, "tmp_dir"); }
std::string Ctx::short_tmp() const { return tmp(); }
std::string Ctx::top_tmp() const { return required_text(data_, "prefered_tmp"); }
std::string Ctx::alter_tmp() const { return contains("prefered_tmp_alter") ? core::str(data_["prefered_tmp_alter"]) : ""; }

const Json& Ctx::project() const {
  static const Json empty = Json::object();
  return contains("project") ? data_["project"] : empty;
}

Json& Ctx::project() {
  if (contains("project")) return data_["project"];
  scratch_project_ = Json::object();
  return scratch_project_;
}

std::string Ctx::textures_dir() const { return required_text(data_, "textures_dir"); }
std::string Ctx::raybin() const { return required_text(data_, "env_raybin"); }
std::string Ctx::raylib() const { return required_text(data_, "env_raylib"); }
Json Ctx::calcul() const { return get("values_to_calculate", nullptr); }

Json& Ctx::surfaces() { return at("surfaces"); }
const Json& Ctx::surfaces() const { return at("surfaces"); }
void Ctx::set_surfaces(Json list) { data_["surfaces"] = std::move(list); }
Json Ctx::is_breeam() const { return get("breeam", false); }

const Json& Ctx::get_constant(const std::string& key) const {
  std::string code = core::str(at("values_to_calculate"));
  const Json& params = plugin::params();
  if (!params.contains(code)) throw core::KeyError(code);
  if (!params[code].contains(key)) throw core::KeyError(key);
  return params[code][key];
}

void Ctx::check_radiance() const { throw core::Error("check_radiance: not built yet"); }
void Ctx::set_raypath() const { throw core::Error("set_raypath: not built yet"); }

Json Ctx::pref(const std::string& key, const Json& default_value) const {
  if (!contains("pref")) return default_value;
  const Json& prefs = data_["pref"];
  if (!prefs.is_object()) throw core::TypeError("preferences are not a dictionary");
  return prefs.contains(key) ? prefs[key] : default_value;
}

void Ctx::tag_info(bool flag) { data_["_tag_info"] = flag; }

void Ctx::info_values(const std::vector<Json>& words) {
  bool tagged = core::truthy(at("_tag_info"));
  std::vector<std::string> tokens;
  if (tagged) {
    tokens.push_back(time_of_day(std::time(nullptr)));
    tokens.push_back("-");
    Json stack = get("_prefix", Json::array());
    if (!stack.empty()) {
      for (const auto& word : stack) tokens.push_back(core::str(word));
      tokens.push_back("-");
    }
  }
  for (const auto& word : words) tokens.push_back(core::str(word));
  std::string line;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (i) line += " ";
    line += tokens[i];
  }
  if (!contains("log_text")) data_["log_text"] = Json::array();
  data_["log_text"].push_back(line);
}

void Ctx::add_prefix(const std::string& prefix) {
  if (!contains("_prefix")) data_["_prefix"] = Json::array();
  data_["_prefix"].push_back(prefix);
}

void Ctx::pop_prefix() {
  if (!contains("_prefix")) data_["_prefix"] = Json::array();
  if (!data_["_prefix"].empty()) data_["_prefix"].erase(data_["_prefix"].size() - 1);
}

void Ctx::info_clear() { data_["log_text"] = Json::array(); }

void Ctx::info_extend(const std::string&, const std::vector<Json>&, double) {
  throw core::Error("info_extend: not built yet");
}
void Ctx::info_sort_extend(const std::vector<LogBlock>&) { throw core::Error("info_sort_extend: not built yet"); }
void Ctx::info_merge_from(const Ctx&, const std::string&) { throw core::Error("info_merge_from: not built yet"); }
void Ctx::dump_log() const { throw core::Error("dump_log: not built yet"); }
std::string Ctx::show() const { throw core::Error("show: not built yet"); }
void Ctx::load(const std::string&) { throw core::Error("load: not built yet"); }
void Ctx::clean_keys() { throw core::Error("clean_keys: not built yet"); }
void Ctx::dump(bool, const std::string&) { throw core::Error("dump: not built yet"); }

const Json& Ctx::at(const std::string& key) const {
  if (!data_.contains(key)) throw core::KeyError(key);
  return data_[key];
}

Json& Ctx::at(const std::string& key) {
  if (!data_.contains(key)) throw core::KeyError(key);
  return data_[key];
}

Json Ctx::get(const std::string& key, const Json& default_value) const {
  return data_.contains(key) ? data_[key] : default_value;
}

bool set_soft_lock(const std::string&) { throw core::Error("set_soft_lock: not built yet"); }
Locking::Locking(std::string lock_file_name, double) : lock_file_name_(std::move(lock_file_name)) {
  throw core::Error("locking: not built yet");
}
Locking::~Locking() = default;

}  // namespace karvo::utils
