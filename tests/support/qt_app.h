#pragma once
// Platform adapters need a Qt application object; test programs that use them create one up front.
#include <QCoreApplication>
#include <gtest/gtest.h>

namespace ombrix::testing {

class QtApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (QCoreApplication::instance() == nullptr) app_ = new QCoreApplication(argc_, argv_);
    }
    void TearDown() override {
        delete app_;
        app_ = nullptr;
    }

private:
    inline static char name_[] = "ombrix-test";
    inline static char* argv_[] = {name_, nullptr};
    inline static int argc_ = 1;
    QCoreApplication* app_ = nullptr;
};

// Registers the environment once per test program; use as `static const bool qt = install_qt_application();`.
inline bool install_qt_application() {
    static const bool installed = (::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment), true);
    return installed;
}

}  // namespace ombrix::testing
