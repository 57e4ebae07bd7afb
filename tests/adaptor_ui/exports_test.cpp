// The library exports its six functions and nothing else of its own.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#ifndef ADAPTOR_UI_PATH
#error "ADAPTOR_UI_PATH names the built library"
#endif

TEST(AdaptorUiExports, SixFunctionsByTheirDecoratedNames) {
  // RTLD_NOW resolves every symbol at load, so a missing dependency fails here with dlerror's
  // text. RTLD_LOCAL keeps the library's symbols out of the global lookup.
  void* lib = dlopen(ADAPTOR_UI_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  // The entry points are looked up by their C++ decorated names, so changing any parameter type
  // changes the name and fails the test.
  for (const char* name : {"_Z12showFetchDlgPKc", "_Z17addStringFetchDlgPKc", "_Z13clearFetchDlgv",
                           "_Z14showPublishDlgRN3mfc7CStringES1_S1_RiS1_PKc",
                           "_Z24showPublishAttachmentDlgRN3mfc7CStringES1_S1_RiS1_RNS_18CMapStringToStringEPKc",
                           "_Z25showDatanetworkArrivedDlgPKcS0_S0_iRN3mfc7CStringES0_"})
    EXPECT_NE(dlsym(lib, name), nullptr) << name;
  // These helpers and a dialog method of namespace adaptor_ui must not be reachable through dlsym.
  for (const char* hidden : {"_ZN10adaptor_ui16KeepAliveSecondsERKN3mfc7CStringEi",
                             "_ZN10adaptor_ui8KeepOnlyERKN3mfc7CStringEPKc",
                             "_ZN10adaptor_ui9CFetchDlg12OnInitDialogEv"})
    EXPECT_EQ(dlsym(lib, hidden), nullptr) << hidden;
  dlclose(lib);
}
