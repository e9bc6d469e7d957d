#include "orvanel/records/common.hpp"
