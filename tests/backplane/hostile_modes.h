// Modes of the test Backplane that play a hostile or failing server, for the translator's
// robustness tests: a feed whose fetchDocument reply is crafted (a count its bytes can not
// hold, an any nested many TypeCodes deep) or that dies in the call, a notification sent a
// given time after the first publish, a listening host other than 127.0.0.1, and the
// subscribed callback's reference written to callback.ior; each notification sent after the first publish
// is recorded in after_publish.log ("sent ID MS" or "failed ID MS", MS since the epoch).
//
//   test_backplane_server ... --crafted-reply 5:objects:16777216   (claims 16 M objects in 16 MB)
//                             --crafted-reply 6:typecode:20000     (userData 20,000 TypeCodes deep)
//                             --die-in-fetch 7                     (exits inside fetchDocument(7))
//                             --notify-after-publish Doc,1.0,-,2,0,0,980
//                             --host 127.0.0.2
#pragma once

#include <functional>
#include <string>

#include "idl/zarn.h"

class omniCallHandle;

namespace test_backplane::hostile {

// Takes a hostile option and its value; false when `option` is none of them.
bool ParseOption(const std::string& option, const std::function<std::string()>& value);
// The host to listen on ("" for the default 127.0.0.1).
const std::string& Host();
// True when the call is a fetchDocument that a mode serves: DispatchFetch serves it.
bool TakesFetch(omniCallHandle& handle);
void DispatchFetch(omniCallHandle& handle, PortableServer::Servant feed);
// Called by the feed's subscribe and the sink's publishDocument.
void Subscribed(ZARN::TranslatorNotifyCallback_ptr callback, const std::string& folder);
void Published();

}  // namespace test_backplane::hostile
