// A notification socket that keeps what is sent, or refuses it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/notify_socket.h"

namespace qiv::testing {

class FakeNotifySocket : public NotifySocket {
 public:
  std::vector<std::string>* sent;  // every message accepted, in order
  int refuse = 0;                  // when not 0, each send answers -refuse
  explicit FakeNotifySocket(std::vector<std::string>* into) : sent(into) {}
  int send(std::string_view message) override {
    if (refuse) return -refuse;
    sent->emplace_back(message);
    return 0;
  }
};

}  // namespace qiv::testing
