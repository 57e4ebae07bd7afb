// The sample GLYN document of the demo and the end-to-end tests (a few models sharing
// parameters, definition files as attachments, constraints, a nested root that is not
// translated), its conversion to a ZARN::Document, and a readable text of a published
// document. Used by glyn2vantor_sample and tests/translator.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "idl/zarn.h"
#include "paradigms/glyn.h"

class StaticDataNetwork;

namespace sample {

using Attachment = std::pair<std::string, std::string>;  // name, content

// Fills an empty GLYN root with the sample models.
void BuildSampleGlyn(const GLYN::RootFolder& root);
// The definition files the sample sends along, by attachment name.
std::vector<Attachment> SampleAttachments();

// Binds the GLYN (and, for ShowDocument, the VANTOR) handles to the Backplane named by
// the configuration file; runs each paradigm's initialiser once per process.
void BindGlyn();
void BindBoth();

// A document of one GLYN structured element (the model under `root`, whose paradigm
// must be bound) followed by the attachments. The caller owns the result.
ZARN::Document* MakeDocument(const GLYN::RootFolder& root, const std::vector<Attachment>& attachments);

// Fills `net` (open, empty apart from its root) from a structured element, as the
// translator's fetch does; the element's paradigm must be bound.
void UnwrapInto(const ZARN::StructuredElement& element, StaticDataNetwork& net, const Object& diagram);

// A readable text of a document: per structured element of VANTOR or GLYN the model's
// text (both paradigms must be bound), per attachment its name, size and first lines.
std::string ShowDocument(const ZARN::Document& doc);

}  // namespace sample
