#include "platform/scripted.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <stdexcept>
#include <utility>

#include "platform/errors.hpp"
#include "platform/terminal/key_names.hpp"

namespace quillet::platform {

std::vector<ScriptedKey> ParseKeyScript(std::string_view script) {
  std::vector<ScriptedKey> keys;
  std::shared_ptr<FormAnswers> form;  // while inside { }
  int polls = 0;
  auto add = [&](ScriptedKey key) {
    if (form == nullptr) {
      keys.push_back(std::move(key));
    } else if (form->answers.empty()) {
      throw std::invalid_argument("a key in a form block before any question's name");
    } else {
      form->answers.back().keys.push_back(std::move(key));
    }
  };
  std::size_t i = 0;
  while (i < script.size()) {
    if (std::isspace(static_cast<unsigned char>(script[i]))) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < script.size() && !std::isspace(static_cast<unsigned char>(script[end]))) ++end;
    std::string token(script.substr(i, end - i));
    i = end;
    if (token == "{") {
      if (form != nullptr) throw std::invalid_argument("a form block inside a form block");
      form = std::make_shared<FormAnswers>();
    } else if (token == "}") {
      if (form == nullptr) throw std::invalid_argument("} without its {");
      keys.push_back({0, polls, std::move(form)});
      form = nullptr;
      polls = 0;
    } else if (form != nullptr && token.size() > 1 && token.back() == ':') {
      form->answers.push_back({token.substr(0, token.size() - 1), {}});
    } else if (token.size() == 1) {
      add({static_cast<unsigned char>(token[0]), polls});
      polls = 0;
    } else if (token[0] == '@') {
      polls = std::stoi(token.substr(1));
    } else if (token.front() == '<' && token.back() == '>') {
      std::string name = token.substr(1, token.size() - 2);
      const std::optional<int> code = KeyCode(name);
      add({code ? *code : std::stoi(name), polls});
      polls = 0;
    } else {
      throw std::invalid_argument("bad key script token: " + token);
    }
  }
  if (form != nullptr) throw std::invalid_argument("a form block without its }");
  return keys;
}

void ScriptedKeyboard::AddScript(std::string_view script) {
  for (const ScriptedKey& k : ParseKeyScript(script)) keys_.push_back(k);
}

void ScriptedKeyboard::NoFormHere() const {
  if (!keys_.empty() && keys_.front().form != nullptr) {
    throw std::invalid_argument("the key script answers the options form where a key is due");
  }
}

void ScriptedKeyboard::Question(std::string_view name) {
  if (name.empty()) {
    if (form_ != nullptr) {
      for (std::size_t i = 0; i < answered_.size(); ++i) {
        if (!answered_[i]) {
          throw std::invalid_argument("the key script answers \"" + form_->answers[i].question +
                                      "\", which the form did not ask");
        }
      }
    }
    form_ = nullptr;
    return;
  }
  if (form_ == nullptr) {
    if (keys_.empty() || keys_.front().form == nullptr) return;  // keys typed one by one
    form_ = keys_.front().form;
    keys_.pop_front();
    answered_.assign(form_->answers.size(), false);
  }
  for (std::size_t i = 0; i < form_->answers.size(); ++i) {
    if (form_->answers[i].question == name && !answered_[i]) {
      answered_[i] = true;
      const std::vector<ScriptedKey>& keys = form_->answers[i].keys;
      keys_.insert(keys_.begin(), keys.begin(), keys.end());
      return;
    }
  }
  keys_.push_front({key::kEnter});
}

int ScriptedKeyboard::WaitKey() {
  ++waits;
  if (keys_.empty()) throw ScriptExhausted();
  NoFormHere();
  int code = keys_.front().code;
  keys_.pop_front();
  emptyPolls_ = 0;
  return code;
}

std::optional<int> ScriptedKeyboard::PollKey() {
  if (keys_.empty()) {
    // A program polling for a key that never comes would spin for ever.
    if (++emptyPolls_ > 50'000'000) throw ScriptExhausted();
    return std::nullopt;
  }
  if (keys_.front().pollsBefore > 0) {
    --keys_.front().pollsBefore;
    return std::nullopt;
  }
  NoFormHere();
  int code = keys_.front().code;
  keys_.pop_front();
  emptyPolls_ = 0;
  return code;
}

void ScriptedKeyboard::DiscardTypeAhead() {
  while (!keys_.empty() && keys_.front().pollsBefore == 0) keys_.pop_front();
}

void VirtualClock::SleepUntil(std::uint64_t target) {
  sleeps.push_back({now, target > now ? target - now : 0});
  now = std::max(now, target);
}

namespace {

class ScriptedPort : public Port {
 public:
  explicit ScriptedPort(ScriptedPorts::Script& s) : s_(s) {}
  std::size_t Write(std::string_view bytes) override {
    std::uint64_t start = s_.received.size();
    std::uint64_t end = start + bytes.size();
    if (s_.failAt && *s_.failAt >= start && *s_.failAt < end) {
      s_.received.append(bytes.substr(0, *s_.failAt - start));
      s_.failAt.reset();
      throw TrappedError(s_.failError);
    }
    for (auto it = s_.timeouts.begin(); it != s_.timeouts.end(); ++it) {
      if (*it >= start && *it < end) {
        std::size_t taken = *it - start;
        s_.timeouts.erase(it);
        s_.received.append(bytes.substr(0, taken));
        return taken;
      }
    }
    s_.received.append(bytes);
    return bytes.size();
  }
  void Close() override {
    ++s_.closes;
    if (s_.closeError != 0) throw TrappedError(s_.closeError);
    closed_ = true;
  }
  bool Spooled() const override { return s_.saysPrinted; }
  bool SaidPrinted() const override { return s_.saysPrinted && closed_; }

 private:
  ScriptedPorts::Script& s_;
  bool closed_ = false;
};

}  // namespace

std::unique_ptr<Port> ScriptedPorts::Open(PortId id, std::string_view options) {
  Script& s = (*this)[id];
  if (s.openError != 0) throw TrappedError(s.openError);
  if (s.openTimeouts > 0) {
    --s.openTimeouts;
    throw TrappedError(err::kDeviceTimeout);
  }
  ++s.opens;
  s.lastOptions = std::string(options);
  return std::make_unique<ScriptedPort>(s);
}

}  // namespace quillet::platform
