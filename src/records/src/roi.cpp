#include "orvanel/records/roi.hpp"
