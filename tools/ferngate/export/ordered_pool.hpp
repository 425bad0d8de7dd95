// The library's ordered pool under the names the commands use.
#pragma once

#include <ferngate/dat/ordered_pool.hpp>

namespace ferngate_cli {

using ferngate_dat::Delivery;
using ferngate_dat::kItemsAheadPerJob;
using ferngate_dat::run_in_order;

}  // namespace ferngate_cli
