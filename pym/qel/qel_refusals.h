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
//   moving into a folder; setChildren of a     carried out                  refused: "QEL error: 1"
//     folder                                                             (the tool moves and deletes
//                                                                        in models only)
//   setParent or setChildren through a role    carried out                  refused: "Role not found in
//     of several kinds                                                    model: " (the role is looked
//                                                                        up by its own name)
//   deriving or instantiating a folder         a copy                       a plain folder
//   deriving or instantiating a link object    a copy                       refused (the tool derives a
//     on its own                                                         connection with its model)
//   a link object's end set to other than one  set                          refused: "Connection must
//     object                                                             have exactly one src/dst"
//   a link object's end that is neither a      set                          refused: "Could not reach
//     child of its model nor a port of one of                            connecting port FCO ..."
//     that model's models
//   a link carried as a connection between     linked                       refused: "Cannot create conn
//     objects no model holds within two levels                           association " + name
//   a scalar integer beyond 32 bits            kept                         the low 32 bits kept
//   detaching a folder                         deleted                      deleted (the tool destroys
//                                                                        it as it does an FCO)
//   a connection made without ends             kept, copied, saved          kept, copied, moved and saved
//                                                                        without ends
//   a link between an object inside an         no copy changes              the copies' sets, references
//     archetype with copies and one outside                              and connections follow
//   deriving or instantiating a set or         the archetype's own links    the copy holds the same
//     reference that holds something             not copied
//   copying a subtree linked outside other     refused ("Internal PymCopy   the links copied
//     than through a reference                   error")
//   taking link objects away from an end       the link object stays,       the connection destroyed
//                                                without that end
//   giving an end a link object that holds     added to that end            the connection's end moved
//     another object there
//   a link change whose other end lies         only the object called is    refused
//     inside an instance                         checked
//   a link change on a child of an instance    refused ("Links can not be   the tool's rules: what lies
//                                                added to instance objects   inside an instance keeps
//                                                ...", XML in its words)     its archetype's links; a
//                                                                        connection from a port of an
//                                                                        instance to one beside it is
//                                                                        made in the model holding both
//   a value passed on past a copy holding a    the archetype's value goes   the copies follow that copy
//     value of its own                           on to that copy's copies
//   a name set on an archetype whose copy      the copy keeps its own name  the copy follows (a name
//     was named alike                                                    carries no mark of its own)
#pragma once
