// How a cost grows with the size of what it works on: the time per call at 1x, 4x and 16x a
// size, and the slope log(T(16x) / T(1x)) / log(16): 0 when the cost stays flat, 1 when it
// grows in proportion to the size, 2 when it grows with its square (a walk per record). Each
// row has the largest slope it may show; the verdict is printed after the table.
#pragma once

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

class Growth {
  public:
    // A row and the largest slope it may show (a negative bound: shown, not judged).
    void row(const std::string &name, double max_slope) {
        if (!slope_.count(name)) order_.push_back(name);
        slope_[name] = max_slope;
    }
    void time(const std::string &name, long size, double seconds) { times_[name][size] = seconds; }

    // Prints every row measured at more than one size; false when a judged row grows faster
    // than its bound.
    bool print() const {
        bool ok = true;
        for (const std::string &name : order_) {
            auto t = times_.find(name);
            if (t == times_.end() || t->second.size() < 2) continue;  // not run (a filter)
            const auto &by = t->second;
            const long n1 = by.begin()->first, nk = by.rbegin()->first;
            const double t1 = by.begin()->second, tk = by.rbegin()->second;
            std::string sizes;
            for (const auto &[n, s] : by) sizes += " " + std::to_string(n) + ":" + fmt(s);
            const double slope = t1 > 0 && tk > 0 && nk > n1 ? std::log(tk / t1) / std::log(double(nk) / double(n1)) : 0;
            const double bound = slope_.at(name);
            const bool judged = bound >= 0;
            const bool pass = !judged || slope <= bound;
            ok = ok && pass;
            if (judged)
                printf("growth %-34s%s  slope %5.2f (target <= %.2f) %s\n", name.c_str(), sizes.c_str(), slope, bound,
                       pass ? "ok" : "MISSED");
            else
                printf("growth %-34s%s  slope %5.2f\n", name.c_str(), sizes.c_str(), slope);
        }
        return ok;
    }

  private:
    static std::string fmt(double s) {
        char b[32];
        if (s >= 1e-3)
            snprintf(b, sizeof b, "%.2fms", s * 1e3);
        else
            snprintf(b, sizeof b, "%.0fus", s * 1e6);
        return b;
    }
    std::vector<std::string> order_;
    std::map<std::string, double> slope_;
    std::map<std::string, std::map<long, double>> times_;
};
