// The client's update offer and the question before leaving the page for it: the core's part is
// to keep them the client's own. The offer's choice reaches only whoever showed it; no page call
// names it.
#include "shell/backend.h"
#include "shell/shell.h"

namespace qor::shell {

Status Shell::show_offer(std::string_view window, const OfferView& offer,
                         std::function<void(OfferChoice)> chosen) {
  if (!has_window(window)) return fail("no window with label " + std::string(window));
  if (auto shown = backend_->show_offer(window, offer); !shown) return shown;
  offers_.insert_or_assign(std::string(window), std::move(chosen));
  return {};
}

void Shell::hide_offer(std::string_view window) {
  const auto it = offers_.find(window);
  if (it == offers_.end()) return;
  offers_.erase(it);
  if (has_window(window)) backend_->hide_offer(window);
}

void Shell::offer_chosen(std::string_view window, OfferChoice choice) {
  const auto it = offers_.find(window);
  if (it == offers_.end() || !it->second) return;
  // A copy: the choice may hide or replace the offer, and with it this handler.
  const auto chosen = it->second;
  chosen(choice);
}

void Shell::ask_to_leave(std::string_view window, std::function<void(bool leave)> done) {
  if (!has_window(window)) {
    done(false);
    return;
  }
  backend_->ask_to_leave(window, std::move(done));
}

bool Shell::listening(std::string_view window, std::string_view event) const {
  for (const auto& s : subscriptions_) {
    if (s.event != event) continue;
    const auto it = views_.find(s.webview);
    if (it != views_.end() && it->second.window == window && it->second.document == s.document) {
      return true;
    }
  }
  return false;
}

void Shell::withdraw(std::string_view event) {
  if (const auto it = announced_.find(event); it != announced_.end()) announced_.erase(it);
}

}  // namespace qor::shell
