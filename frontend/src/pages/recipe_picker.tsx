import '@/styles/recipe_picker.css';
import { mountPage } from '@/lib/api';
import { RecipePickerPage } from '@/recipe_picker/RecipePickerPage';

mountPage(<RecipePickerPage />);
