"""What the enactment tests share: the README's split of a scikit-learn
data set, and the files an enactment left."""
import os

from sklearn.model_selection import train_test_split


def split(loader):
    X, y = loader(return_X_y=True, as_frame=True)
    return train_test_split(X, y, test_size=0.33, random_state=42)


def enacting_files(workdir):
    folder = workdir / "Enacting_Reports"
    return sorted(os.listdir(folder)) if folder.exists() else []
