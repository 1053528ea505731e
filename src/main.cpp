#include <iostream>
#include <string_view>

int main(int argc, char** argv)
{
  if (argc == 2 && (std::string_view(argv[1]) == "--version" || std::string_view(argv[1]) == "-V")) {
    std::cout << "quinvel 0.1.0\n";
    return 0;
  }
  std::cerr << "error: the command line is not available yet\n";
  return 2;
}
