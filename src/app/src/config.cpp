/*
 * Builds the content security policy, putting the script hash under default-src and the endpoint
 * under connect-src, both unchanged.
 */
#include "orvanel/app/config.hpp"

#include "orvanel/domain/format.hpp"

namespace orvanel::config {

std::string content_security_policy(std::string_view script_hash, std::string_view connect_endpoint) {
  return fmt::format(
      "default-src 'self' {}; img-src 'self' blob: data:; style-src 'self' 'unsafe-inline'; connect-src {}",
      script_hash, connect_endpoint);
}

}  // namespace orvanel::config
