#pragma once

// The result of every fallible domain operation: its value, or the AppError a
// command hands to the front end.

#include <expected>

#include "orvanel/records/common.hpp"

namespace orvanel {

template <class T>
using Expected = std::expected<T, AppError>;

// Success of a check that returns no value.
using Checked = std::expected<void, AppError>;

inline std::unexpected<AppError> fail(AppError error) { return std::unexpected<AppError>(std::move(error)); }

}  // namespace orvanel
