/*
 * Builds the policy as one line of text, adding the statistics origin, when there is one, to the
 * places the page may connect to.
 */
#include "platform/policy.hpp"

namespace mirl::desktop::platform {

std::string content_security_policy(std::string_view statistics_origin) {
  std::string csp =
      "default-src 'self'; script-src 'self'; object-src 'none'; base-uri 'none'; "
      "img-src 'self' mirl-asset: mirl-image: data: blob:; style-src 'self' 'unsafe-inline'; "
      "connect-src 'self' http://127.0.0.1:* http://localhost:*";
  // Plain appending works only while connect-src is the last directive: anything placed after it
  // would receive the origin instead.
  if (!statistics_origin.empty()) {
    csp += ' ';
    csp += statistics_origin;
  }
  return csp;
}

}  // namespace mirl::desktop::platform
