#include "orvanel/records/archive.hpp"
