#include "core/logging.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>

#include "core/unicode.hpp"

namespace corvella::log {

namespace {

std::optional<Level> parse_level(std::string_view s) {
  std::string l = unicode::to_lower(s);
  if (l == "trace") return Level::trace;
  if (l == "debug") return Level::debug;
  if (l == "info") return Level::info;
  if (l == "warn" || l == "warning") return Level::warn;
  if (l == "error" || l == "err") return Level::err;
  if (l == "critical") return Level::critical;
  if (l == "off") return Level::off;
  return std::nullopt;
}

std::string_view strip(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

const char* level_text(Level level) {
  switch (level) {
    case Level::trace: return "TRACE";
    case Level::debug: return "DEBUG";
    case Level::info: return " INFO";
    case Level::warn: return " WARN";
    default: return "ERROR";
  }
}

const char* level_colour(Level level) {
  switch (level) {
    case Level::trace: return "\x1b[35m";
    case Level::debug: return "\x1b[34m";
    case Level::info: return "\x1b[32m";
    case Level::warn: return "\x1b[33m";
    default: return "\x1b[31m";
  }
}

constexpr const char* kDim = "\x1b[2m";
constexpr const char* kReset = "\x1b[0m";

class LineFormatter final : public spdlog::formatter {
 public:
  explicit LineFormatter(bool colour) : colour_(colour) {}
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    std::string line = format_line(msg.level, std::string_view(msg.logger_name.data(), msg.logger_name.size()),
                                   std::string_view(msg.payload.data(), msg.payload.size()), msg.time, colour_);
    line += '\n';
    dest.append(line.data(), line.data() + line.size());
  }
  std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<LineFormatter>(colour_); }

 private:
  bool colour_;
};

struct Registry {
  std::mutex mutex;
  std::shared_ptr<spdlog::sinks::stdout_sink_mt> sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
  Filter filter;
  bool colour = true;
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;

  void configure(spdlog::logger& logger) {
    logger.set_level(filter.level_for(logger.name()));
    logger.flush_on(Level::trace);
  }
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

Level Filter::level_for(std::string_view target) const {
  std::size_t best = 0;
  Level level = default_level;
  bool found = false;
  for (const auto& [name, lvl] : directives) {
    bool covers = target == name ||
                  (target.size() > name.size() + 1 && target.substr(0, name.size()) == name &&
                   target.substr(name.size(), 2) == "::");
    if (covers && (!found || name.size() >= best)) {
      best = name.size();
      level = lvl;
      found = true;
    }
  }
  return level;
}

std::optional<Filter> parse_filter(std::string_view text) {
  Filter f;
  bool any = false;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t comma = text.find(',', pos);
    if (comma == std::string_view::npos) comma = text.size();
    std::string_view item = strip(text.substr(pos, comma - pos));
    pos = comma + 1;
    if (item.empty()) continue;
    std::size_t eq = item.find('=');
    if (eq == std::string_view::npos) {
      auto lvl = parse_level(item);
      if (!lvl) return std::nullopt;
      f.default_level = *lvl;
    } else {
      std::string_view target = strip(item.substr(0, eq));
      auto lvl = parse_level(strip(item.substr(eq + 1)));
      if (target.empty() || !lvl) return std::nullopt;
      f.directives.emplace_back(std::string(target), *lvl);
    }
    any = true;
  }
  if (!any) return std::nullopt;
  return f;
}

std::string format_line(Level level, std::string_view target, std::string_view message,
                        std::chrono::system_clock::time_point time, bool colour) {
  using namespace std::chrono;
  auto micros = duration_cast<microseconds>(time.time_since_epoch()).count() % 1000000;
  if (micros < 0) micros += 1000000;
  std::time_t secs = system_clock::to_time_t(time_point_cast<seconds>(time));
  if (time_point_cast<seconds>(time) > time) --secs;
  std::tm tm{};
  gmtime_r(&secs, &tm);
  std::string stamp = fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:06}Z", tm, micros);
  if (!colour) return fmt::format("{} {} {}: {}", stamp, level_text(level), target, message);
  return fmt::format("{}{}{} {}{}{} {}{}:{} {}", kDim, stamp, kReset, level_colour(level), level_text(level), kReset,
                     kDim, target, kReset, message);
}

void init() {
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    const char* spec = std::getenv("SPDLOG_LEVEL");
    std::optional<Filter> f = spec ? parse_filter(spec) : std::nullopt;
    r.filter = f ? *f : Filter{};
    const char* no_colour = std::getenv("NO_COLOR");
    r.colour = !(no_colour && *no_colour);
    r.sink->set_formatter(std::make_unique<LineFormatter>(r.colour));
    for (auto& [name, logger] : r.loggers) r.configure(*logger);
  }
  // Records written through spdlog's default logger land in the same place.
  spdlog::set_default_logger(get("corvella"));
}

std::shared_ptr<spdlog::logger> get(const std::string& target) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.loggers.find(target);
  if (it != r.loggers.end()) return it->second;
  static std::once_flag formatter_once;
  std::call_once(formatter_once, [&] { r.sink->set_formatter(std::make_unique<LineFormatter>(r.colour)); });
  auto logger = std::make_shared<spdlog::logger>(target, r.sink);
  r.configure(*logger);
  r.loggers.emplace(target, logger);
  return logger;
}

std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\x{:02x}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

std::string redact_url(std::string_view url) {
  static constexpr std::string_view kKey = "api_key=";
  std::string out;
  out.reserve(url.size());
  std::size_t i = 0;
  while (i < url.size()) {
    bool at_param = i > 0 && (url[i - 1] == '?' || url[i - 1] == '&');
    if (at_param && url.size() - i >= kKey.size()) {
      bool match = true;
      for (std::size_t k = 0; k < kKey.size() && match; ++k) {
        char c = url[i + k];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        match = c == kKey[k];
      }
      if (match) {
        out.append(url.substr(i, kKey.size()));
        i += kKey.size();
        while (i < url.size() && url[i] != '&' && url[i] != '#') ++i;
        continue;
      }
    }
    out.push_back(url[i++]);
  }
  return out;
}

}  // namespace corvella::log
