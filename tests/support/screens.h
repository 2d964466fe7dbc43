#pragma once

#include <string>

// The board's screens as they reach a redirected standard output, CR LF line ends included, and
// what a terminal makes of them.
namespace screens {

inline const std::string banner =
    "Welcome to...\r\n"
    " #     #               ###\r\n"
    " #    #  ###### ###### ###  ####\r\n"
    " #   #   #          #   #  #\r\n"
    " ####    #####     #   #    ####\r\n"
    " #   #   #        #             #\r\n"
    " #    #  #       #         #    #\r\n"
    " #     # ###### ######      ####\r\n"
    "\r\n"
    " ######  ######   #####     ###\r\n"
    " #     # #     # #     #    ###\r\n"
    " #     # #     # #          ###\r\n"
    " ######  ######   #####      #\r\n"
    " #     # #     #       #\r\n"
    " #     # #     # #     #    ###\r\n"
    " ######  ######   #####     ###\r\n"
    "\r\n";

inline const std::string sign_in = "Enter a username: ";

inline std::string greeting(const std::string& user_name) { return "\r\nWelcome, " + user_name + "!\r\n\r\n"; }

inline const std::string main_menu =
    "\r\n"
    "==[[ M E N U ]]==\r\n"
    "\r\n"
    "1.) Write Message\r\n"
    "2.) Read Message\r\n"
    "3.) Play Door Games\r\n"
    "4.) Logout\r\n"
    "\r\n"
    "=================\r\n"
    "\r\n"
    "> ";

inline const std::string doors_menu =
    "\r\n"
    "==[[ D O O R S ]]==\r\n"
    "\r\n"
    "1.) BBS Torvane!\r\n"
    "2.) Return to main menu\r\n"
    "\r\n"
    "===================\r\n"
    "> ";

inline const std::string placeholder_game =
    "I have yet to fully implement this into the BBS program yet. Apologies!\r\n";

inline const std::string writer_prompts =
    "Message Filename: (SAME AS SUBJECT BUT FILENAME COMPLIANT) Subject: Message Body: ";

inline const std::string farewell =
    "[[ T H A N K  Y O U !]]\r\n"
    "Please read!\r\n"
    "\r\n"
    "Thank you for using Tarnwick! I understand this program is awful, and very basic but I'm hoping to massively "
    "improve this over time.\r\n"
    "I initially wrote this as a challenge to start teaching myself Ostrel/Pennick/Drayvo doing something I "
    "enjoyed.\r\n"
    "If you want to help me improve this, there is a feedback form on this program's page on my website - "
    "https://tarnwick.example/feedback - that you can use to send feedback.\r\n"
    "Also, if you have dared to use this in any real world application, please tell me!\r\n"
    "\r\n"
    "\r\nPress any key to continue";

// The console form of the error question box for the board started as "board", up to and with
// the line end that follows the answer.
inline std::string error_box(int code, int line, const std::string& description) {
  return "Unhandled Error #" + std::to_string(code) + " - board\r\nLine: " + std::to_string(line) +
         " (in main module)\r\n" + description + "\r\nContinue?\r\ny/n: \r\n";
}

// What a terminal shows of the board's bytes: its own output processing turns each LF into CR LF,
// so the board's CR LF arrives as CR CR LF.
inline std::string on_terminal(const std::string& board_bytes) {
  std::string shown;
  for (char byte : board_bytes) shown += byte == '\n' ? std::string("\r\n") : std::string(1, byte);
  return shown;
}

// Everything before the first main menu, for a user name typed at a redirected input.
inline std::string start(const std::string& user_name) { return banner + sign_in + greeting(user_name); }

}  // namespace screens
