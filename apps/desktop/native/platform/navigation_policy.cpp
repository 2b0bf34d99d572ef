/*
 * Answers WebKit's policy questions for two kinds of window. Both deciders send response decisions
 * to decide_response() first, since decision_uri() casts to a navigation decision and must not see
 * a response. What is left is judged by URI and by whether it asks for a new window. The bridged
 * decider passes refused links to the system opener, while the session decider just drops them.
 * Each path ends in one use or ignore call.
 */
#include "platform/navigation_policy.hpp"

#include "platform/open_commands.hpp"
#include "platform/uri_schemes.hpp"

#include <libsoup/soup.h>

#include <cstdio>

namespace mirl::desktop::platform {
namespace {

// The decision must be a navigation or new-window one. A missing request or URI gives an empty
// string, which matches no allowed scheme.
std::string decision_uri(WebKitPolicyDecision* decision) {
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? uri : "";
}

// Web links go through the URL check in open_in_system_browser(), while mail and phone links are
// launched as they are. Any other scheme, or none, is dropped silently. A failed launch is only
// logged, because the navigation has already been refused.
void hand_to_opener(OpenerPort& opener, const std::string& uri) {
  const std::string scheme = scheme_of(uri);
  if (scheme == "http" || scheme == "https") {
    if (auto r = open_in_system_browser(opener, uri); !r) std::fprintf(stderr, "%s\n", r.error().c_str());
  } else if (scheme == "mailto" || scheme == "tel") {
    if (auto r = opener.launch_uri(uri); !r) std::fprintf(stderr, "%s\n", r.error().c_str());
  }
}

}  // namespace

// "MAILTO:x" gives "mailto". Lowering the case lets callers compare with plain lower-case names.
std::string scheme_of(std::string_view uri) {
  const auto colon = uri.find(':');
  if (colon == std::string_view::npos) return {};
  std::string s(uri.substr(0, colon));
  for (char& c : s) c = static_cast<char>(g_ascii_tolower(c));
  return s;
}

bool is_attachment(WebKitURIResponse* response) {
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  const char* disposition = headers ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
  if (!disposition) return false;
  std::string_view v(disposition);
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  // "Attachment; filename=x" matches, while "attachments" does not, since its eleventh character
  // is 's'. The view ends at the header's terminating zero, so comparing a shorter value stops
  // there, and v[10] is read only once ten characters have matched and more follow.
  return g_ascii_strncasecmp(v.data(), "attachment", 10) == 0 && (v.size() == 10 || v[10] == ';' || v[10] == ' ');
}

// An attachment or a type WebKit cannot show goes nowhere.
void decide_response(WebKitPolicyDecision* decision) {
  auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
  // A decision without a response object is refused as well; the null check has to come before
  // is_attachment(), which uses the pointer.
  if (response && !is_attachment(response) && webkit_response_policy_decision_is_mime_type_supported(response_decision)) {
    webkit_policy_decision_use(decision);
    return;
  }
  const char* uri = response ? webkit_uri_response_get_uri(response) : nullptr;
  std::fprintf(stderr, "download refused: %s\n", uri ? uri : "");
  webkit_policy_decision_ignore(decision);
}

void decide_bridged(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, OpenerPort& opener) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    decide_response(decision);
    return;
  }
  const std::string uri = decision_uri(decision);
  // The type matters as much as the address: an app URI that asks for a new window fails this test
  // and is ignored.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_uri(uri)) {
    webkit_policy_decision_use(decision);
    return;
  }
  // Any other origin, in any frame or a new window, stays out of the
  // bridged views; web links go to the system's browser instead.
  webkit_policy_decision_ignore(decision);
  hand_to_opener(opener, uri);
}

void decide_session(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    decide_response(decision);
    return;
  }
  const std::string uri = decision_uri(decision);
  const std::string scheme = scheme_of(uri);
  // A web link that wants a new window is ignored too, so the session stays in its one view.
  // about:blank is compared whole, so other about: pages are refused.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      (scheme == "http" || scheme == "https" || uri == "about:blank")) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
}

gboolean refuse_script_dialog(WebKitScriptDialog* dialog) {
  switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_ALERT: break;
    case WEBKIT_SCRIPT_DIALOG_CONFIRM: webkit_script_dialog_confirm_set_confirmed(dialog, FALSE); break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT: break;  // no text set: the page reads null
    // TRUE means leave the page. With FALSE a page could hold the session window and stop the
    // program from navigating it elsewhere.
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM: webkit_script_dialog_confirm_set_confirmed(dialog, TRUE); break;
  }
  std::fprintf(stderr, "session page dialog refused: %s\n", webkit_script_dialog_get_message(dialog));
  return TRUE;
}

gboolean refuse_print(WebKitPrintOperation*) {
  std::fprintf(stderr, "session page print refused\n");
  return TRUE;
}

}  // namespace mirl::desktop::platform
