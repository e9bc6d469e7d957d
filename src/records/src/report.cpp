#include "orvanel/records/report.hpp"
