// How the QEL backend's edits differ from the in-memory and XML backends. The refusals that
// the tool would either never finish or answer in its own words are checked before the tool
// is asked, with the shared checks and texts of the other backends (PymCopy::
// RefuseCopyIntoItsPlace for creations, PymMove::RefuseBelowItself and RefuseArchetypes for
// moves).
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
