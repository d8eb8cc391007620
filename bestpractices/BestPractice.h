#pragma once
#include <memory>
#include <string>
#include <vector>

// One recommended host setting as the client sees it.
class IktoBestPractices {
public:
    virtual ~IktoBestPractices() = default;
    virtual std::wstring getCaption() const = 0;
    virtual std::wstring getDescription() const = 0;
    virtual std::wstring getAcceptableValue() const = 0;
    virtual std::wstring getSourceType() const = 0;
    virtual std::wstring getOriginalValue() const = 0;
    virtual std::wstring getSeverity() const = 0;
    virtual std::wstring getLocaleId() const = 0;
    virtual bool needsChange() const = 0;
    // Marks the record for a selective apply.
    virtual void applyChange(bool apply) = 0;
    virtual bool getFailedToApply() const = 0;
    virtual std::wstring getFailedToApplyReason() const = 0;
};

using IktoBestPracticesPtr = std::shared_ptr<IktoBestPractices>;
using IktoBestPracticesList = std::vector<IktoBestPracticesPtr>;

// Every text a best-practice element carries, in the order the host
// component receives them.
struct BestPracticeFields {
    std::wstring platform;
    std::wstring os;
    std::wstring caption;
    std::wstring description;
    std::wstring sourceType;
    std::wstring sourceDataType;
    std::wstring registryRoot;
    std::wstring registrySource;
    std::wstring registryKey;
    std::wstring sourceCommand;
    std::wstring sourceCommandParam;
    std::wstring sourceCommandKey;
    std::wstring acceptableValueDataType;
    std::wstring acceptableValue;
    std::wstring requiredValue;
    std::wstring setCommand;
    std::wstring setCommandParam;
    std::wstring severity;
    std::wstring localeId;
    std::wstring originalValue;

    bool operator==(const BestPracticeFields&) const = default;
};

class BestPractice : public IktoBestPractices {
public:
    BestPractice() = default;
    explicit BestPractice(BestPracticeFields f) : fields_(std::move(f)) {}

    std::wstring getCaption() const override { return fields_.caption; }
    std::wstring getDescription() const override { return fields_.description; }
    std::wstring getAcceptableValue() const override { return fields_.acceptableValue; }
    std::wstring getSourceType() const override { return fields_.sourceType; }
    std::wstring getOriginalValue() const override { return fields_.originalValue; }
    std::wstring getSeverity() const override { return fields_.severity; }
    std::wstring getLocaleId() const override { return fields_.localeId; }
    bool needsChange() const override { return needsChange_; }
    void applyChange(bool apply) override { applyRequested_ = apply; }
    bool getFailedToApply() const override { return failedToApply_; }
    std::wstring getFailedToApplyReason() const override { return failureReason_; }

    const BestPracticeFields& fields() const { return fields_; }
    BestPracticeFields& fields() { return fields_; }
    const std::wstring& platform() const { return fields_.platform; }
    const std::wstring& os() const { return fields_.os; }
    bool applyRequested() const { return applyRequested_; }
    void setNeedsChange(bool v) { needsChange_ = v; }
    void setOriginalValue(std::wstring v) { fields_.originalValue = std::move(v); }
    void setFailedToApply(std::wstring reason) {
        failedToApply_ = true;
        failureReason_ = std::move(reason);
    }
    // Why the last analysis of this record failed; empty when it did not.
    const std::wstring& analysisError() const { return analysisError_; }
    void setAnalysisError(std::wstring why) { analysisError_ = std::move(why); }
    // Why this record must not be analysed (its document, or the program it
    // reads the value with, could have been changed by someone else), and
    // why it must not be applied; empty when it may.
    const std::wstring& analysisRefusal() const { return analysisRefusal_; }
    const std::wstring& applyRefusal() const { return applyRefusal_; }
    void refuseAnalysis(std::wstring why) { analysisRefusal_ = std::move(why); }
    void refuseApply(std::wstring why) { applyRefusal_ = std::move(why); }

private:
    BestPracticeFields fields_;
    bool needsChange_ = false;
    bool applyRequested_ = false;
    bool failedToApply_ = false;
    std::wstring failureReason_;
    std::wstring analysisRefusal_;
    std::wstring applyRefusal_;
    std::wstring analysisError_;
};
