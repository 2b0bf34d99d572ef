#pragma once
// Where the host's windows may go and what they may show: navigation and
// response decisions for the bridged windows and the session window.

#include "platform/ports.hpp"

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

namespace mirl::desktop::platform {

// The URI's scheme in lower case; empty when it has none.
std::string scheme_of(std::string_view uri);

// An answer that says "save me": an attachment, whatever its type.
bool is_attachment(WebKitURIResponse* response);

// A response is shown or dropped, never saved.
void decide_response(WebKitPolicyDecision* decision);

// The bridged windows stay on the embedded origin; web, mail and phone links
// go to the system's handlers.
void decide_bridged(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, OpenerPort& opener);

// The session window goes to web pages (and about:blank) only.
void decide_session(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);

// The session window shows none of its page's own dialogs, as it saves none
// of its files: an alert is dropped, a confirm and a prompt are answered as
// cancelled, and a leave-page question lets the program's navigation go on.
// Always handled (the signal's TRUE).
gboolean refuse_script_dialog(WebKitScriptDialog* dialog);

// Nor its print dialog: handled, and nothing printed.
gboolean refuse_print(WebKitPrintOperation* operation);

}  // namespace mirl::desktop::platform
