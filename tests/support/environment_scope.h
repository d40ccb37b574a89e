// Environment variables of the process, put back as they were when the scope ends.
#pragma once
#include <cstdlib>
#include <optional>
#include <utility>
#include <string>
#include <vector>

namespace vz::test {

// Saves the listed variables when built and restores them when destroyed; copying is deleted, so
// only one object ever restores a given set.
class EnvironmentScope {
public:
    explicit EnvironmentScope(std::vector<std::string> names) : names_(std::move(names))
    {
        for (const std::string& name : names_) {
            const char* value = std::getenv(name.c_str());
            // An unset variable is saved as nullopt rather than an empty string, so the destructor
            // unsets it again instead of leaving it set and empty.
            saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
        }
    }
    EnvironmentScope(const EnvironmentScope&) = delete;
    EnvironmentScope& operator=(const EnvironmentScope&) = delete;
    ~EnvironmentScope()
    {
        // The constructor pushed one saved_ entry per name, in order, so index i pairs each name
        // with its saved value.
        for (size_t i = 0; i < names_.size(); ++i) {
            if (saved_[i])
                ::setenv(names_[i].c_str(), saved_[i]->c_str(), 1);
            else
                ::unsetenv(names_[i].c_str());
        }
    }

private:
    std::vector<std::string> names_;
    std::vector<std::optional<std::string>> saved_;
};

} // namespace vz::test
