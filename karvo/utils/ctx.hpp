// The run context: one JSON object that carries a run (project sections, preferences,
// surfaces, derived folders, Radiance paths, the in-memory log), saved to ctx.json under
// the file lock and written to log.txt on request. All state lives in the keys, so copies
// are deep and independent. The same module holds the file lock between processes.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "karvo/core/pyvalue.hpp"

namespace karvo::utils {

using core::Json;

inline constexpr const char* MAIN_TOP_FOLDER = "orv_tmp";
inline constexpr const char* DEFAULT_WORK_FOLDER = "dizuruvi_davudurare";
inline constexpr const char* DEFAULT_TMP_FOLDER = "tmp";
inline constexpr const char* ERROR_FILE = "error.txt";
inline constexpr const char* JSON_FILE = "ctx.json";
inline constexpr const char* START_FILE = "started.txt";
inline constexpr const char* TEXTURES_DIR = "fc_images";
inline constexpr const char* LOG_FILE = "log.txt";

// A merge item of the log: (stamp, infos, prefix).
struct LogBlock {
  double stamp = 0.0;
  std::vector<std::string> infos;
  std::string prefix;
};

// The wall clock (seconds since the epoch, with fractions) and the sleep that the log, the
// date stamp of the context file and the lock use. Tests replace them; empty members mean
// the real ones.
struct CtxClock {
  std::function<double()> now;
  std::function<void(double seconds)> sleep;
};
CtxClock& ctx_clock();

// Copies: the C++ copy is the plain deep copy of the keys, as `restore` of serialized keys;
// `Ctx(other.data())` is the copy that runs construction again (folders, platform).
class Ctx {
 public:
  // A fresh context.
  Ctx();
  // From a dictionary (deep-copied), a context-file path (loaded), or a falsy value (fresh).
  // Any other value raises ValueError with its printed form.
  explicit Ctx(const Json& dico);

  // A context holding exactly the keys of `data`, without any step of construction (no
  // folder made, the platform not read): how a worker restores the copy it was sent.
  static Ctx restore(Json data);
  // Whether `Ctx(data)` would hold the keys of `data` as they are, in their order: the data of
  // a constructed context, which `take_over` need not copy.
  static bool holds_constructed(const Json& data);
  // The same context as `Ctx(data)`, made by taking `data` over (leaving it empty) when it
  // holds a constructed context's data, by the copy otherwise.
  static Ctx take_over(Json&& data);

  static std::string get_system_default_tmp();
  void make_defaults();
  void make_directories();

  void read_platform();
  Json to_dict() const;
  void add_message(const std::string& msg = "");

  // Accessors; a missing required key raises KeyError naming it.
  std::string work_dir() const;
  std::string tmp() const;
  std::string short_tmp() const;
  std::string top_tmp() const;
  std::string alter_tmp() const;
  // The project section itself, or an empty section (not stored) when the key is missing.
  const Json& project() const;
  Json& project();
  std::string textures_dir() const;
  std::string raybin() const;
  std::string raylib() const;
  Json debug() const { return nullptr; }
  Json calcul() const;  // null when missing
  Json& surfaces();
  const Json& surfaces() const;
  void set_surfaces(Json list);
  Json is_breeam() const;

  const Json& get_constant(const std::string& key) const;
  void check_radiance() const;
  void set_raypath() const;
  Json pref(const std::string& key, const Json& default_value = nullptr) const;

  // Run log.
  void tag_info(bool flag);
  template <class... Words>
  void info(const Words&... words) {
    info_values(std::vector<Json>{Json(words)...});
  }
  void info_values(const std::vector<Json>& words);
  void add_prefix(const std::string& prefix);
  void pop_prefix();
  void info_clear();
  // Lines under one header: time of day ("HH:MM:SS" text; null or "" for now), the
  // prefix stack, `prefix`. TypeError for a time stamp that is neither null nor text.
  void info_extend(const Json& prefix, const std::vector<Json>& msg_list, const Json& time_stamp = nullptr);
  // The same with the time of day of an epoch stamp.
  void info_extend(const std::string& prefix, const std::vector<Json>& msg_list, double time_stamp);
  // Blocks in the order (stamp, infos, prefix); the non-const form leaves `items` sorted.
  void info_sort_extend(std::vector<LogBlock>& items);
  void info_sort_extend(const std::vector<LogBlock>& items);
  void info_merge_from(const Ctx& other, const std::string& prefix = "");
  void info_merge_from(const Json& other, const std::string& prefix = "");
  void dump_log() const;
  std::string show() const;
  // The indented rendering of `show`: dictionaries laid out by sorted key, the rest literal.
  static std::string _sh(const Json& x, int col = 0);

  // Context file. `load()` reads `json_file`; ValueError "load cant lock <path>.lock".
  void load();
  void load(const std::string& path);
  void clean_keys();
  void dump(bool clean = true, const std::string& dest = "");

  // Dictionary interface.
  Json& operator[](const std::string& key) { return data_[key]; }
  const Json& at(const std::string& key) const;  // KeyError when missing
  Json& at(const std::string& key);
  bool contains(const std::string& key) const { return data_.contains(key); }
  Json get(const std::string& key, const Json& default_value = nullptr) const;
  void erase(const std::string& key) { data_.erase(key); }
  const Json& data() const { return data_; }
  Json& data() { return data_; }

 private:
  struct Restored {};
  Ctx(Restored, Json data) : data_(std::move(data)) {}

  Json data_ = Json::object();
  Json scratch_project_ = Json::object();  // returned by project() when the key is missing
};

// One attempt to take the lock without waiting; true when this call created the lock file.
bool set_soft_lock(const std::string& lock_file_name);

// Scoped guard: waits up to `tmout` seconds for the lock; `locked()` tells whether it holds
// it; the lock file is removed at the end of the scope only when held. A lock file 60
// seconds old or older is taken over. Callers raise their own error when not locked.
class Locking {
 public:
  explicit Locking(std::string lock_file_name, double tmout = 60);
  ~Locking();
  Locking(const Locking&) = delete;
  Locking& operator=(const Locking&) = delete;
  bool locked() const { return locked_; }
  explicit operator bool() const { return locked_; }

 private:
  std::string lock_file_name_;
  bool locked_ = false;
};

// The guard under its usual name: `auto lock = locking(path + ".lock"); if (!lock) ...`.
inline Locking locking(std::string lock_file_name, double tmout = 60) {
  return Locking(std::move(lock_file_name), tmout);
}

}  // namespace karvo::utils
