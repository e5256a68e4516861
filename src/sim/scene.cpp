/*
 * Computes how bright and how blurred the stone appears from its tilt and focus, and shares that
 * state between threads. Scene's setters go through modify() and its lock, and get() returns a
 * copy, so a reader works on a consistent snapshot.
 */
#include "sim/scene.hpp"

#include <cmath>

namespace sim {

double StoneScene::table_alignment() const {
    const cv::Point2d off = tilt - aligned_tilt;
    // At a tolerance of 1.2, a tilt 1.2 off gives exp(-0.5), about 0.61; between levels 20 and 230
    // the table then shows about 147.
    return std::exp(-(off.x * off.x + off.y * off.y) / (2.0 * tilt_tolerance * tilt_tolerance));
}

double StoneScene::table_level() const {
    return table_misaligned_level +
           (table_aligned_level - table_misaligned_level) * table_alignment();
}

double StoneScene::blur_sigma() const { return blur_per_mm * std::abs(focus - best_focus); }

void shape_for_alignment(StoneScene& scene, cv::Size sensor) {
    scene.radius = 0.3 * sensor.height;
    scene.table_corners = 90;
    scene.table_wobble = 0.06;
    scene.background_level = 10;
    scene.facet_level = 50;
    scene.table_aligned_level = 230;
    scene.table_misaligned_level = 20;
    scene.tilt_tolerance = 1.2;
    scene.blur_per_mm = 4;
}

Scene::Scene(StoneScene initial) : state_(initial) {}

StoneScene Scene::get() const {
    std::lock_guard lock(mutex_);
    return state_;
}

// The change runs with the lock held, so it must not call this Scene's own methods: the mutex is
// not recursive.
void Scene::modify(const std::function<void(StoneScene&)>& change) {
    std::lock_guard lock(mutex_);
    change(state_);
}

void Scene::set_stone(cv::Point2d center, double radius) {
    modify([&](StoneScene& s) {
        s.center = center;
        s.radius = radius;
    });
}

void Scene::set_stone_present(bool present) {
    modify([&](StoneScene& s) { s.stone_present = present; });
}

void Scene::set_tilt(cv::Point2d tilt) {
    modify([&](StoneScene& s) { s.tilt = tilt; });
}

void Scene::set_focus(double focus) {
    modify([&](StoneScene& s) { s.focus = focus; });
}

}  // namespace sim
