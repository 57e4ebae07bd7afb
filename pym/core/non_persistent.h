// Values of non-persistent attributes, kept by each data network outside its backend.
// Used by DataNetwork (the store itself) and by ObjectImpl's non-persistent accessors.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct NonPersistentValue {
    std::string stringValue;
    std::int64_t integerValue = 0;
    double realValue = 0.0;
    bool boolValue = false;
    std::vector<std::string> stringArray;
    std::vector<std::int64_t> integerArray;
    std::vector<double> realArray;
    std::vector<bool> boolArray;
};

// Key (attribute name "@" owner class name "@" kind suffix) to value, for one object.
using NonPersistentValueMap = std::map<std::string, NonPersistentValue>;

// Object uniqueId to that object's values.
using NonPersistentStore = std::map<std::int32_t, NonPersistentValueMap>;
