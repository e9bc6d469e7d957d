#pragma once

// The JSON of a command's answer, and the record it reads back as, for the
// command tests (a test failure and an empty value for any other answer).

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "orvanel/app/commands/reply.hpp"
#include "orvanel/json/mapping.hpp"
#include "reply_printing.hpp"

namespace orvanel::testing {

inline std::string json_of(const commands::Reply& reply) {
  const auto* json = std::get_if<commands::JsonReply>(&reply);
  if (json == nullptr) {
    ADD_FAILURE() << "not a JSON answer: " << ::testing::PrintToString(reply);
    return {};
  }
  return json->json;
}

template <class Record>
Record record_of(const commands::Reply& reply) {
  auto record = json::read_stream<Record>(json_of(reply));
  if (!record) {
    ADD_FAILURE() << record.error().message;
    return {};
  }
  return *record;
}

}  // namespace orvanel::testing
