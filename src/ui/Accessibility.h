#pragma once
// What assistive technology hears of the program's own controls: picture buttons are buttons
// and links are links, each named by its caption and pressed through its accessible action.

namespace Accessibility {
// Registers the accessible interfaces of TImageButton and TLinkLabel once; every such control
// calls it when it is made, so no start-up step can be forgotten.
void InstallFactory();
} // namespace Accessibility
