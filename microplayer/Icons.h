#pragma once
// The player's button pictures, drawn here: a coloured set for the enabled look and a grey one for the
// disabled look, 9 pixels square to fit the buttons, shared by every player of the process while one lives.
#include <QPixmap>
#include <array>
#include <memory>

namespace tn::microplayer {

enum IMG_TYPE { I_PLAY = 0, I_STOP = 1, I_PAUSE = 2, I_PREVIOUS = 3, I_NEXT = 4, I_FR = 5, I_FF = 6, I_EJECT = 7 };

struct IconSet {
    std::array<QPixmap, 8> img;  // coloured
    std::array<QPixmap, 8> img2; // grey
};

// The shared set, made by the first caller; it goes when the last holder lets go.
std::shared_ptr<const IconSet> sharedIcons();

} // namespace tn::microplayer
