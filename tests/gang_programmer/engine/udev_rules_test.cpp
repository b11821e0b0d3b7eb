// The udev rules that let operators open the mice without root name the ids
// the programmer looks for; a rules file cannot include the constants, so
// this keeps the two in step.
#include "gang_programmer/engine/protocol.h"
#include "gang_programmer/settings/settings_store.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#ifdef GANG_UDEV_RULES
namespace {

std::string RuleFor(int vendorId, int productId) {
    char rule[96];
    std::snprintf(rule, sizeof rule, "ATTRS{idVendor}==\"%04x\", ATTRS{idProduct}==\"%04x\"", vendorId, productId);
    return rule;
}

TEST(UdevRules, NameTheIspAndTheDefaultApplicationIds) {
    std::ifstream in(GANG_UDEV_RULES);
    ASSERT_TRUE(in) << GANG_UDEV_RULES;
    const std::string rules((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(rules.find(RuleFor(gang::kIspVendorId, gang::kIspProductId)), std::string::npos) << rules;
    EXPECT_NE(rules.find(RuleFor(gang::kDefaultDeviceVid, gang::kDefaultDevicePid)), std::string::npos) << rules;
}

}  // namespace
#endif
