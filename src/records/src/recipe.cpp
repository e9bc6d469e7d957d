#include "orvanel/records/recipe.hpp"
