#pragma once

#include <QValidator>

/// Lets the user type nothing but decimal digits into the field it is set on. All
/// scripts' decimal digits count (Arabic-Indic, fullwidth, ...), not only 0 to 9;
/// the empty text is accepted, so the field can be cleared.
class DigitsValidator : public QValidator {
    Q_OBJECT
public:
    explicit DigitsValidator(QObject* parent = nullptr);

    /// Whether the field may hold partialString after an edit. Both out values,
    /// where given, are set to none: a refused edit is neither replaced nor explained.
    bool isPartialStringValid(const QString& partialString, QString* newEditingString, QString* error) const;

    State validate(QString& input, int& pos) const override;
};
