// Test fixture that puts the scripted back end in charge for one test, so
// the adaptor dialogs run without a display.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "platform/mfc/afxwin.h"
#include "platform/mfc/scripted.h"

class ScriptedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    user = std::make_shared<mfc::ScriptedBackend>();
    mfc::core::SetBackend(user);
  }
  void TearDown() override {
    EXPECT_EQ(user->PendingScenes(), 0u) << "a scripted dialog never came up";
    EXPECT_EQ(user->ScenesLeftOpen(), 0) << "a scene left its dialog open";
    mfc::core::SetBackend(nullptr);
  }
  std::shared_ptr<mfc::ScriptedBackend> user;
};
