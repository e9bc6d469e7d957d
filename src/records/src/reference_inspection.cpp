#include "orvanel/records/reference_inspection.hpp"
