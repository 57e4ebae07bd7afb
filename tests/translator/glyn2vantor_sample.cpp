// glyn2vantor_sample: the demo's helper around the test Backplane.
//   glyn2vantor_sample make <document.cdr>   builds the sample GLYN document (bound to the
//                                            Backplane of ZARN_CONFIG_FILE_PATH) and writes it
//   glyn2vantor_sample show <published.cdr>  prints a published document readably
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include "paradigms/glyn.h"
#include "pym/core/pym_exception.h"
#include "pym/corba/pymcorba_exception.h"
#include "pym/mem/static_data_network.h"
#include "tests/backplane/document_cdr.h"
#include "tests/translator/sample_document.h"

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[1], "make") != 0 && std::strcmp(argv[1], "show") != 0)) {
        std::cerr << "usage: glyn2vantor_sample make|show <file.cdr>\n";
        return 2;
    }
    try {
        if (std::strcmp(argv[1], "make") == 0) {
            sample::BindGlyn();
            StaticDataNetwork net(&GLYN::descriptor);
            net.CreateNew("___sample.mem", "", GLYN::RootFolder::metaClass, 2);
            {
                GLYN::RootFolder root = GLYN::RootFolder::Cast(net.GetRootObject());
                sample::BuildSampleGlyn(root);
                std::unique_ptr<ZARN::Document> doc(sample::MakeDocument(root, sample::SampleAttachments()));
                test_backplane::WriteDocumentFile(argv[2], *doc);
            }
            net.CloseNoUpdate();
        } else {
            // Binding starts the ORB, which decoding the documents' `any` values needs.
            sample::BindBoth();
            std::unique_ptr<ZARN::Document> doc(test_backplane::ReadDocumentFile(argv[2]));
            std::cout << sample::ShowDocument(*doc);
        }
    } catch (const pym_exception& e) {
        std::cerr << "glyn2vantor_sample: " << e.what() << "\n";
        return 1;
    } catch (const pymcorba_exception& e) {
        std::cerr << "glyn2vantor_sample: " << e.what() << "\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "glyn2vantor_sample: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
