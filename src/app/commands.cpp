#include "app/commands.h"

#include <asio/post.hpp>
#include <exception>

#include "app/check_update.h"
#include "app/log_folder.h"
#include "common/log.h"
#include "links/opener.h"
#include "mode/commands.h"
#include "mode/home.h"
#include "panel/panel.h"

namespace qor::app {

namespace {

const std::vector<ArgRule> kNoArgs;
const std::vector<ArgRule> kSetModeArgs = {{"mode", ArgType::String},
                                           {"serverUrl", ArgType::String, true}};
const std::vector<ArgRule> kRectArgs = {
    {"x", ArgType::Number}, {"y", ArgType::Number}, {"w", ArgType::Number}, {"h", ArgType::Number}};
const std::vector<ArgRule> kPanelOpenArgs = {{"url", ArgType::String},
                                             {"x", ArgType::Number},
                                             {"y", ArgType::Number},
                                             {"w", ArgType::Number},
                                             {"h", ArgType::Number}};
const std::vector<ArgRule> kUrlArgs = {{"url", ArgType::String}};
const std::vector<ArgRule> kCheckUpdateArgs = {{"install", ArgType::Boolean, true}};

shell::Rect rect_of(const json& args) {
  return {args["x"].get<double>(), args["y"].get<double>(), args["w"].get<double>(),
          args["h"].get<double>()};
}

Result<json> null_or(Status status) {
  if (!status) return fail(status.error());
  return json(nullptr);
}

// Whatever a body does, the page hears back exactly once.
Result<json> run_guarded(const Handler& run, const json& args) {
  try {
    return run(args);
  } catch (const std::exception& e) {
    return fail(e.what());
  } catch (...) {
    return fail("internal error");
  }
}

}  // namespace

Commands::Commands(shell::Shell& shell, const config::BuiltInConfig& config,
                   asio::thread_pool& pool)
    : pool_(pool) {
  shell::Shell* sh = &shell;
  const std::string default_url = config.default_server_url;
  table_ = {
      {"get_mode", Runs::Immediate, kNoArgs,
       [default_url](const json&) -> Result<json> {
         return mode::get_mode(mode::qor_home(), default_url);
       }},
      {"get_qor_home", Runs::Immediate, kNoArgs,
       [](const json&) -> Result<json> { return mode::get_qor_home(mode::qor_home()); }},
      {"set_mode", Runs::Immediate, kSetModeArgs,
       [sh, default_url](const json& args) {
         std::optional<std::string> server_url;
         if (const auto it = args.find("serverUrl"); it != args.end() && it->is_string()) {
           server_url = it->get<std::string>();
         }
         return mode::set_mode(*sh, mode::qor_home(), default_url, args["mode"].get<std::string>(),
                               server_url);
       }},
      {"check_update", Runs::Task, kCheckUpdateArgs,
       [sh, updater = config.updater, version = config.identity.version](const json& args) {
         const auto it = args.find("install");
         const bool install = it != args.end() && it->is_boolean() && it->get<bool>();
         CheckUpdateOptions options;
         // Through the shell's events, so only pages that may and did subscribe hear it; posted,
         // so the download never waits for the main thread.
         options.on_progress = [sh](std::uint64_t received, std::optional<std::uint64_t> total) {
           sh->post([sh, payload = progress_payload(received, total)] {
             (void)sh->emit(kProgressEvent, payload);
           });
         };
         auto checked = check_update(updater, version, install, options);
         if (!checked) return Result<json>(fail(checked.error()));
         return Result<json>(checked->to_json());
       }},
      {"open_external", Runs::Task, kUrlArgs,
       [](const json& args) {
         return null_or(links::open_external(args["url"].get<std::string>()));
       }},
      {"panel_webview_open", Runs::Task, kPanelOpenArgs,
       [sh](const json& args) {
         return null_or(panel::open(*sh, args["url"].get<std::string>(), rect_of(args)));
       }},
      {"panel_webview_bounds", Runs::Task, kRectArgs,
       [sh](const json& args) { return null_or(panel::set_bounds(*sh, rect_of(args))); }},
      {"panel_webview_close", Runs::Task, kNoArgs,
       [sh](const json&) { return null_or(panel::close(*sh)); }},
      {"open_log_folder", Runs::Task, kNoArgs,
       [](const json&) { return null_or(open_log_folder(process_log().folder())); }},
  };
}

void Commands::define(std::string_view name, Handler run) {
  for (Command& c : table_) {
    if (c.name == name) {
      c.run = std::move(run);
      return;
    }
  }
}

bool Commands::handle(std::string_view name, const json& args, shell::Reply reply) {
  const Command* command = nullptr;
  for (const Command& c : table_) {
    if (c.name == name) command = &c;
  }
  if (!command) return false;

  if (auto checked = check_args(command->name, args, command->args); !checked) {
    reply(fail(checked.error()));
    return true;
  }
  if (command->runs == Runs::Immediate) {
    reply(run_guarded(command->run, args));
  } else {
    asio::post(pool_, [run = command->run, args, reply = std::move(reply)] {
      reply(run_guarded(run, args));
    });
  }
  return true;
}

}  // namespace qor::app
