// Refusals of moves and of creations from an archetype that the tool would either never
// finish or answer in its own words. They are checked over the backend-neutral object
// interface before the tool is asked, so that the QEL backend refuses them, and with the
// same texts, as the in-memory and XML backends do.
//
// Where the QEL backend's edits differ from the in-memory and XML backends, by design:
//   behaviour                              memory / XML                 QEL
//   copies of an archetype's subtree       made by PymCopy::CreateChild made by the tool itself
//   `direct` of setParent, setChildren,    honoured                     not used: the tool
//     createChild, setAssociation                                        applies its own rules
//   deleting or moving what a subtype      memory refuses, XML allows   refused (the tool's rule)
//     inherited
//   refusals of the tool's own rules       -                            "Com exception: " and the
//     (roles, connection ends out of reach)                              tool's description
//   undo of a failed edit of several       the edit drivers             the tool's inverse calls;
//     tool calls                                                         deletions come last and
//                                                                        are not given back, nor
//                                                                        is a move out of a folder
#pragma once

#include "pym/core/object.h"

namespace QelRefusals {

// Throws pym_exception when `object` may not be moved below `parent`, with the first of:
//   "An object can not be moved below itself!"  parent is the object or below it;
//   "An archetype can not be the new object's parent or one of its ancestors!"  the object
//     derives (at any level) from parent or from one of its ancestors;
//   "An archetype can not hold a copy of the new object's parent or of one of its
//     ancestors!"  an object below it does;
//   "An archetype can not be moved below one of its copies!"  parent, or one of its
//     ancestors, derives from the object or from an object below it.
void RefuseMoveIntoItsOwnCopies(ObjectImpl* object, ObjectImpl* parent);

// Throws pym_exception when a copy of `archetype` may not be made below `parent`:
//   "An archetype can not be the new object's parent or one of its ancestors!"
//   "An archetype can not hold a copy of the new object's parent or of one of its
//     ancestors!"  (PymCopy::HoldsCopyOfItsPlace)
void RefuseCopyIntoItsOwnPlace(ObjectImpl* archetype, ObjectImpl* parent);

}  // namespace QelRefusals
